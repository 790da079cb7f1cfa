// Turns a registered folder's id and a relative path from the web
// application into an absolute path inside that folder. The check is
// lexical: every "/"-separated component must be an ordinary, portable file
// name, so ".." and empty components can never climb out of the folder.
// Symbolic links inside the folder are the user's own and are followed by
// whoever uses the path. Nothing is created or opened.
//
// Every write (chunked writes, mkdir, remove, the export save) resolves
// through resolve_folder_write_path, which also keeps the program's own
// data folder out of reach: a user who registers their home folder must not
// let a page rewrite folders.json through it. A file about to be created or
// replaced (chunked writes, the export save) resolves through
// resolve_folder_file_target, which also keeps part-file names for the
// part writer.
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
// registered folder is not an absolute path, or, links followed, is not an
// existing directory). A relative registered path never resolves against
// the working folder.
Result<std::filesystem::path, FileError> resolve_folder_path(FolderRegistry& registry, std::string_view id,
                                                             std::string_view rel);

// resolve_folder_path for a place about to be written, created or deleted:
// also kBadPath when the place lies inside the registry's data folder,
// judged on the canonical form (links resolved) of its deepest existing
// ancestor joined with the rest, compared component by component; kDiskFull
// or kIo when that form cannot be found. Checked once: a link changed
// afterwards by another process is not noticed.
Result<std::filesystem::path, FileError> resolve_folder_write_path(FolderRegistry& registry, std::string_view id,
                                                                   std::string_view rel);

// resolve_folder_write_path for a file about to be created or replaced:
// also kBadPath for an empty `rel` (before the id is looked up) and for a
// name ending in ".velumora-part" (kPartSuffix), decided as a refused
// component is, before kGone. Such a name belongs to the part writer:
// folders/list hides it, start-up deletes a listed one as a leftover, and
// it may be the part file of another target's write in progress. Reading,
// listing, deleting and revealing such a name stay allowed.
Result<std::filesystem::path, FileError> resolve_folder_file_target(FolderRegistry& registry, std::string_view id,
                                                                    std::string_view rel);

// One component of a relative path: 1 to 255 bytes of valid UTF-8, not
// ending in a space or a full stop, without control characters (C0, DEL,
// C1) or any of \ : * ? " < > |, and whose stem (before the first full stop)
// is not a reserved device name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, ASCII
// case ignored). Keeps names portable to every file system the user may
// copy the folder to.
bool is_allowed_component(std::string_view component);

}  // namespace velumora::files
