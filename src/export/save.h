// Saving a finished export job into a registered user folder. The job's
// file is renamed to its destination when it can be; otherwise (another
// file system) it is copied through a part file beside the destination,
// registered while it exists, and renamed over the destination only when
// complete, so no half-written file ever stands under the final name.
// Runs on the request's thread under the job's lock.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "export/job.h"
#include "files/folders.h"

namespace velumora::exporting {

struct ExportRegistry;

// What a save needs of the user folders: the registry that resolves its
// destination and the part-file set that a copy registers its part file in.
struct SaveFolders {
  files::FolderRegistry& folders;
  files::PartFileSet& parts;
};

// Moves the job's file to folder `folder_id` at `rel` and ends the job.
// Refusals, in order: empty `rel` 400 "bad_path"; unknown job 404 "gone";
// gone 404 "gone", not finished 409 "state", no file 404 "gone"; the
// folder resolver's 404 "not_found", 400 "bad_path" (a destination in the
// program's data folder or a part-file name included), 409 "gone"; a file
// error 507 "disk_full" or 500 "io". On every failure after the job was
// found it stays as it was: finished, with its file, still saveable.
Result<void, ExportError> save_job(ExportRegistry& registry, std::string_view job_id, std::string_view folder_id,
                                   std::string_view rel, const SaveFolders& folders);

// Copies `source` to `destination` through the destination's part file
// (files/part_writer.h: waits for any other write of the destination,
// flushes, gives the source's permission bits, renames over the
// destination). The source stays. On failure nothing is left: no part file
// (one that cannot be deleted stays listed), the destination as it was.
Result<void, ExportError> move_by_copy(const std::filesystem::path& source, const std::filesystem::path& destination,
                                       files::PartFileSet& parts);

}  // namespace velumora::exporting
