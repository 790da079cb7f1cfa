// Turns a registered folder's id and a relative path from the web
// application into an absolute path inside that folder. The check is
// lexical: every "/"-separated component must be an ordinary, portable file
// name, so ".." and empty components can never climb out of the folder.
// Symbolic links inside the folder are the user's own and are followed by
// whoever uses the path. Nothing is created or opened.
//
// Used by the folder routes, the chunked writer and the export writer's
// save; runs on request threads, any number at once. The registry's mutex is
// held only while the id is looked up.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.h"
#include "files/file_error.h"
#include "files/folders.h"

namespace velumora::files {

// The registered folder joined with the components of `rel` (the folder
// itself for an empty `rel`). Failures, decided in this order: kNotFound
// (id not registered), kBadPath (a component is refused), kGone (the
// registered folder, links followed, is not an existing directory).
Result<std::filesystem::path, FileError> resolve_folder_path(FolderRegistry& registry, std::string_view id,
                                                             std::string_view rel);

// One component of a relative path: 1 to 255 bytes of valid UTF-8, not
// ending in a space or a full stop, without control characters (C0, DEL,
// C1) or any of \ : * ? " < > |, and whose stem (before the first full stop)
// is not a reserved device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, ASCII
// case ignored). Keeps names portable to every file system the user may
// copy the folder to.
bool is_allowed_component(std::string_view component);

}  // namespace velumora::files
