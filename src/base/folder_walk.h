// Folders opened, and made, one component at a time: each step is one
// lookup relative to the folder opened before it (openat, mkdirat), so a
// walk costs time linear in the path's depth, where a path-based call for
// each level walks the whole path again, and paths longer than PATH_MAX
// can still be reached. The open folders are O_PATH descriptors, good for
// the *at calls and fstat.
//
// Links: components that exist are followed as a path-based call would
// follow them (the user's own links), except below a folder the program
// owns (open_folder_below). A folder made by the walk is opened without
// following links, so a link put in its place is never walked through.
//
// Errors are errno values of the step that failed: ENOENT (missing and not
// to be made), ENOTDIR (a file, or a link where none may be followed, in
// the way), EEXIST never (a folder made meanwhile by someone else is
// used). Safe on any thread; no shared state.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "base/unique_fd.h"

namespace velumora {

enum class MissingFolders { kFail, kCreate };

// The folder at `path`, from "/" for an absolute path, else from the
// working folder. With kCreate every missing folder is made, mode 0777
// before the umask.
Result<UniqueFd, int> open_folder(const std::filesystem::path& path, MissingFolders missing);

// The folder `below` (a relative path of ordinary names; empty for `dir`
// itself) inside the open folder `dir`, never following a link at any of
// its components: a link there is ENOTDIR. With kCreate missing folders
// are made as open_folder makes them.
Result<UniqueFd, int> open_folder_below(int dir, const std::filesystem::path& below, MissingFolders missing);

// `path` cut after the longest leading part that exists (links followed,
// a dangling link counting as missing): that part (the root or "." at the
// least), opened, and the components after it (empty when the whole path
// exists). ENOTDIR when a file stands before the last component; other
// errno values as the lookups report them.
struct ExistingSplit {
  std::filesystem::path existing;
  UniqueFd opened;  // `existing` (O_PATH): a folder, or a file at the end
  std::filesystem::path rest;
};
Result<ExistingSplit, int> split_at_existing(const std::filesystem::path& path);

// The canonical path (absolute, no link, no "." or "..") of the open file
// or folder `fd`, which was opened at `spelled`: the kernel's own name for
// it (/proc/self/fd), found in time linear in its depth where realpath
// looks up every prefix again; realpath of `spelled` where /proc is
// missing. ENAMETOOLONG past PATH_MAX, ENOENT once it has been deleted.
Result<std::filesystem::path, int> canonical_path(int fd, const std::filesystem::path& spelled);

}  // namespace velumora
