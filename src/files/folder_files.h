// What the web application may do inside its registered folders besides
// writing (chunked_write.h): ask for a folder's state, list its files,
// create sub-folders, delete a file and show a place in the file manager.
// Every place is a folder id plus a relative path, resolved by
// resolve_folder_path (resolve_folder_write_path for mkdir and remove, which
// refuse the program's data folder with kBadPath); file-system failures
// become kDiskFull or kIo.
// Called on request threads; the file operations take no lock.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "files/file_error.h"
#include "files/folders.h"
#include "platform/file_manager.h"

namespace velumora::files {

// {"id", "name", "path", "exists"}: "exists" tells whether the registered
// path, links followed, is a folder now; never for a relative path.
// kNotFound for an unknown id.
Result<Json, FileError> folder_status(FolderRegistry& registry, std::string_view id);

// Names of the regular files (links not followed, so links are left out)
// in the folder at `rel`, in byte order: names that are valid UTF-8 and are
// not part files. A missing folder has none.
Result<std::vector<std::string>, FileError> list_folder_files(FolderRegistry& registry, std::string_view id,
                                                              std::string_view rel);

// Creates the folder at `rel` with its missing parents; an existing folder
// is success.
Result<void, FileError> make_folder_dir(FolderRegistry& registry, std::string_view id, std::string_view rel);

// Deletes the one file at `rel` (never a folder, never recursively); a file
// that is gone already is success. An empty `rel` is kBadPath.
Result<void, FileError> remove_folder_file(FolderRegistry& registry, std::string_view id, std::string_view rel);

// Shows the path in the file manager; false when it could not be reached.
bool reveal_path(platform::FileManager& file_manager, const std::filesystem::path& path);

}  // namespace velumora::files
