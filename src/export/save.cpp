#include "export/save.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/unique_fd.h"
#include "files/folder_paths.h"
#include "files/part_files.h"
#include "export/registry.h"
#include "http/api.h"

namespace velumora::exporting {
namespace {

constexpr size_t kCopyBlock = 1 << 20;

ErrorRecord io_error(int errno_value) { return http::io_error_reply(errno_value); }

// Writes the whole of `source` into the new file `fd` and gives it the
// source's permission bits; the data reaches the disk before this returns.
Result<void, ErrorRecord> copy_into(JobFiles& files, int fd, const std::filesystem::path& source) {
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.valid()) return io_error(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return io_error(errno);
  std::vector<char> block(kCopyBlock);
  uint64_t offset = 0;
  for (;;) {
    const ssize_t n = ::read(in.get(), block.data(), block.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return io_error(errno);
    }
    if (n == 0) break;
    if (auto written = files.write_at(fd, offset, std::string_view(block.data(), static_cast<size_t>(n))); !written) {
      return io_error(written.error().code);
    }
    offset += static_cast<uint64_t>(n);
  }
  if (::fchmod(fd, st.st_mode & 07777) != 0) return io_error(errno);
  if (::fsync(fd) != 0) return io_error(errno);
  return {};
}

}  // namespace

Result<void, ErrorRecord> move_by_copy(JobFiles& files, const std::filesystem::path& source,
                                       const std::filesystem::path& destination, files::PartFileSet& parts) {
  const std::filesystem::path part = files::part_path_of(destination);
  files::track_part_file(parts, part, files::PartChange::kAdd);
  const auto give_up = [&](int errno_value) -> Result<void, ErrorRecord> {
    ::unlink(part.c_str());
    files::track_part_file(parts, part, files::PartChange::kRemove);
    return io_error(errno_value);
  };
  // Whatever stands at the part file's path (a stale file, a planted link)
  // is removed, never written through: the part file is created anew.
  if (::unlink(part.c_str()) != 0 && errno != ENOENT) return give_up(errno);
  auto fd = files.create(part);
  if (!fd) {
    // Not ours to delete: creation failed, so whatever is there is not our file.
    files::track_part_file(parts, part, files::PartChange::kRemove);
    return io_error(fd.error().code);
  }
  auto copied = copy_into(files, *fd, source);
  files.close(*fd);
  if (!copied) {
    ::unlink(part.c_str());
    files::track_part_file(parts, part, files::PartChange::kRemove);
    return copied.error();
  }
  if (::rename(part.c_str(), destination.c_str()) != 0) return give_up(errno);
  files::track_part_file(parts, part, files::PartChange::kRemove);
  return {};
}

Result<void, ErrorRecord> save_job(ExportRegistry& registry, std::string_view job_id, std::string_view folder_id,
                                   std::string_view rel, const SaveFolders& folders) {
  if (rel.empty()) return ErrorRecord{"bad_path", 400};
  auto found = lookup_job(registry, job_id);
  if (!found) return found.error();
  ExportJob& job = **found;
  {
    std::lock_guard lock(job.mutex);
    if (job.gone) return ErrorRecord{"gone", 404};
    if (!job.done) return ErrorRecord{"state", 409};
    if (!job.temp_path) return ErrorRecord{"gone", 404};
    const std::filesystem::path source = *job.temp_path;

    auto destination = files::resolve_folder_path(folders.folders, folder_id, rel);
    if (!destination) {
      const files::FileError error = destination.error();
      return ErrorRecord{std::string(files::file_error_code(error)), files::file_error_status(error)};
    }
    std::error_code ec;
    std::filesystem::create_directories(destination->parent_path(), ec);
    if (ec) return io_error(ec.value());
    if (::rename(source.c_str(), destination->c_str()) != 0) {
      // Another file system, most often: copy, then drop the job's file.
      if (auto moved = move_by_copy(*registry.files.load(), source, *destination, folders.parts); !moved) return moved.error();
      remove_quietly(source);
    }
    job.temp_path.reset();
    job.gone = true;
  }
  (void)remove_job(registry, job_id);
  return {};
}

}  // namespace velumora::exporting
