/*
 * Moves a finished job's file into a user folder and ends the job, all under the job's lock, then
 * drops the job's table entry once that lock is released.
 */
#include "export/save.h"

#include <cstdio>

#include "base/files.h"
#include "export/registry.h"
#include "files/folder_paths.h"
#include "files/part_writer.h"

namespace velumora::exporting {

Result<void, ExportError> move_by_copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                                       files::PartFileSet& parts) {
  auto copied = files::copy_through_part(parts, source, destination);
  // The part-file writer's FileError is carried over as the job's ExportError.
  if (!copied) return export_error_of(copied.error());
  return {};
}

Result<void, ExportError> save_job(ExportRegistry& registry, std::string_view job_id, std::string_view folder_id,
                                   std::string_view rel, const SaveFolders& folders) {
  if (rel.empty()) return ExportError::kBadPath;
  auto found = lookup_job(registry, job_id);
  if (!found) return found.error();
  ExportJob& job = **found;
  {
    std::lock_guard lock(job.mutex);
    if (auto finished = check_finished(job); !finished) return finished.error();
    // Every early return from here on leaves temp_path set, so the job stays finished and can be
    // saved again.
    const std::filesystem::path source = *job.temp_path;

    auto destination = files::resolve_folder_file_target(folders.folders, folder_id, rel);
    if (!destination) return export_error_of(destination.error());
    if (auto made = create_folders(destination->parent_path()); !made) {
      return export_error_of(files::disk_full_or_io(made.error()));
    }
    // Any rename failure, not only one across file systems, falls back to copying.
    if (::rename(source.c_str(), destination->c_str()) != 0) {
      // Another file system, most often: copy, then drop the job's file.
      if (auto moved = move_by_copy(source, *destination, folders.parts); !moved) return moved.error();
      remove_quietly(source);
    }
    // Only once the file stands at its destination is the job emptied and marked gone, so a later
    // save finds it gone.
    job.temp_path.reset();
    mark_gone(job);
  }
  (void)remove_job(registry, job_id);
  return {};
}

}  // namespace velumora::exporting
