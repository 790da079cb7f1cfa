#include "files/chunked_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <limits>

#include "base/files.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "files/folder_paths.h"
#include "files/part_files.h"

namespace velumora::files {
namespace {

constexpr uint64_t kChunkReadLimit = kChunkLimit + 1;
constexpr size_t kCopyBufferBytes = 8192;

// A body over its limit reads as "too_large"; everything else is a file
// system or connection failure.
FileError copy_error(const Error& error) {
  return error.code == "too_large" ? FileError::kTooLarge : disk_full_or_io(error);
}

// Closes and deletes a part file whose content can no longer be trusted, and
// releases its registration.
void discard_part_file(const std::filesystem::path& part, UniqueFd& file, PartFileSet& parts) {
  file.close();
  ::unlink(part.c_str());
  track_part_file(parts, part, PartChange::kRemove);
}

// The existing part file, opened for appending, when it holds exactly `off`
// bytes.
Result<UniqueFd, FileError> open_part_at(const std::filesystem::path& part, uint64_t off) {
  UniqueFd file(::open(part.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  if (!file.valid()) return errno == ENOENT ? FileError::kOffset : disk_full_or_io(errno);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return disk_full_or_io(errno);
  if (static_cast<uint64_t>(st.st_size) != off) return FileError::kOffset;
  return file;
}

// A new, empty part file, registered before it is created. A part file that
// cannot be opened is not left registered: it may be somebody else's file.
Result<UniqueFd, FileError> create_part(const std::filesystem::path& target, const std::filesystem::path& part,
                                        PartFileSet& parts) {
  if (auto made = create_folders(target.parent_path()); !made) return disk_full_or_io(made.error());
  track_part_file(parts, part, PartChange::kAdd);
  UniqueFd file(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!file.valid()) {
    const int error = errno;
    track_part_file(parts, part, PartChange::kRemove);
    return disk_full_or_io(error);
  }
  return file;
}

}  // namespace

std::optional<uint64_t> parse_u64(std::string_view text) { return parse_decimal_u64(text); }

Result<uint64_t> copy_body_to_file(server::BodyReader& body, int fd, uint64_t limit) {
  std::array<char, kCopyBufferBytes> buffer;
  uint64_t copied = 0;
  while (copied < limit) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), limit - copied));
    auto got = body.read(std::span(buffer.data(), want));
    if (!got) return got.error();
    if (*got == 0) break;
    if (auto written = write_all(fd, std::string_view(buffer.data(), *got), "part file"); !written) {
      return written.error();
    }
    copied += *got;
  }
  return copied;
}

Result<uint64_t, FileError> write_folder_chunk(FolderRegistry& folders, PartFileSet& parts, std::string_view id,
                                               std::string_view rel,
                                               uint64_t off, bool last, std::optional<uint64_t> declared_length,
                                               server::BodyReader& body) {
  if (rel.empty()) return FileError::kBadPath;
  auto target = resolve_folder_path(folders, id, rel);
  if (!target) return target.error();
  if (declared_length && *declared_length > kChunkLimit) return FileError::kTooLarge;

  const std::filesystem::path part = part_path_of(*target);
  auto opened = off > 0 ? open_part_at(part, off) : create_part(*target, part, parts);
  if (!opened) return opened.error();
  UniqueFd file = std::move(*opened);

  body.set_limit(kChunkReadLimit);
  auto copied = copy_body_to_file(body, file.get(), kChunkReadLimit);
  if (!copied) {
    discard_part_file(part, file, parts);
    return copy_error(copied.error());
  }
  if (*copied > kChunkLimit) {
    discard_part_file(part, file, parts);
    return FileError::kTooLarge;
  }
  if (declared_length && *copied != *declared_length) {
    discard_part_file(part, file, parts);
    return FileError::kIo;
  }
  // The last chunk reaches stable storage before the rename can put it in
  // place of a good file; a failed flush or close means lost bytes.
  if ((last && ::fsync(file.get()) != 0) || file.close() != 0) {
    const int error = errno;
    discard_part_file(part, file, parts);
    return disk_full_or_io(error);
  }

  if (last) {
    if (::rename(part.c_str(), target->c_str()) != 0) return disk_full_or_io(errno);
    track_part_file(parts, part, PartChange::kRemove);
  }
  return off + *copied;
}

http::ApiReply write_chunk_reply(const Result<uint64_t, FileError>& result) {
  if (!result) return error_reply_for_code(result.error());
  return http::ApiReply{200, Json{{"ok", true}, {"size", *result}}};
}

}  // namespace velumora::files
