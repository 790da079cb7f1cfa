#include "export/save.h"

#include <cstdio>

#include "files/folder_paths.h"
#include "files/part_writer.h"
#include "export/registry.h"
#include "http/api.h"

namespace velumora::exporting {
namespace {

ErrorRecord io_error(int errno_value) { return http::io_error_reply(errno_value); }

ErrorRecord error_of(files::FileError error) {
  return ErrorRecord{std::string(files::file_error_code(error)), files::file_error_status(error)};
}

}  // namespace

Result<void, ErrorRecord> move_by_copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                                       files::PartFileSet& parts) {
  if (auto copied = files::copy_through_part(parts, source, destination); !copied) return error_of(copied.error());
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
    if (!destination) return error_of(destination.error());
    std::error_code ec;
    std::filesystem::create_directories(destination->parent_path(), ec);
    if (ec) return io_error(ec.value());
    if (::rename(source.c_str(), destination->c_str()) != 0) {
      // Another file system, most often: copy, then drop the job's file.
      if (auto moved = move_by_copy(source, *destination, folders.parts); !moved) return moved.error();
      remove_quietly(source);
    }
    job.temp_path.reset();
    job.gone = true;
  }
  (void)remove_job(registry, job_id);
  return {};
}

}  // namespace velumora::exporting
