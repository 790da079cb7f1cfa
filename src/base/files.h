// File helpers with one implementation each for the risky jobs.
//
// Errors come back as Error values whose code is "disk_full" when the
// storage is full (ENOSPC, and nothing else) and "io" for every other
// failure; the message names the operation and the system's text. Paths are
// byte strings and are never interpreted beyond what the kernel does.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace velumora {

namespace fs = std::filesystem;

// Error for a failed operation with the errno value it left (kept as its
// os_error); its code is classify_os_error's (base/os_error.h).
Error file_error(std::string_view operation, const fs::path& path, int errno_value);

// Writes all of `bytes` to the open file, retrying interrupted and short
// writes; `path` only names the file in the error.
Result<void> write_all(int fd, std::string_view bytes, const fs::path& path);
// The same, answering 0 or the errno value of the failed write.
int write_fully(int fd, std::string_view bytes);
// The pieces one after another, with gathering writes; 0 or the errno
// value of the failed write.
int write_pieces_fully(int fd, std::span<const std::string_view> pieces);

// Reads the open file `fd` from its position to its end in blocks, handing
// each block in order to `sink`, which answers 0 or an errno value. Answers
// the bytes handed over, or the errno of the first failed read or sink.
// Interrupted reads are retried.
Result<uint64_t, int> copy_blocks(int fd, const std::function<int(std::string_view block)>& sink);

// Which links on the way to a file are followed.
enum class FollowLinks {
  kYes,  // every one: the user's own files
  kNo,   // all but one at the last component, which is refused
  // All but those at the last two components: a file in a folder the
  // program owns inside a folder of the user's (a stored copy in its
  // library sub-folder), reached from that outer folder down, as the part
  // writer makes it (files/part_writer.h, PartTarget::below).
  kNotInOwnFolder,
};

// Opens a regular file for reading: without blocking while it opens, so
// that a pipe or device standing at the path is refused (EINVAL; EISDIR for
// a folder) instead of holding the caller until a writer comes; the file
// answered then reads normally. A link where `links` follows none is
// refused: ELOOP at the last component, ENOTDIR at the folder holding it.
// Answers the open file or the errno value.
Result<UniqueFd, int> open_regular_file(const fs::path& path, FollowLinks links);

// The status of the regular file that open_regular_file would open, found
// the same way without opening it: a link where none is followed is ELOOP
// (ENOTDIR at the folder), a folder EISDIR, anything else that is not a
// regular file EINVAL.
Result<struct stat, int> stat_regular_file(const fs::path& path, FollowLinks links);

// Reads a whole regular file (opened by open_regular_file) into one buffer
// of the size stat reports (grown if the file grows meanwhile). Fails for
// folders, pipes, devices and missing files, and with an "io" error
// (ENOMEM) when the bytes do not fit in memory.
Result<std::string> read_file(const fs::path& path, FollowLinks links = FollowLinks::kYes);

// What a replaced file survives once write_file_atomic has answered.
enum class Durability {
  // A power cut or a system crash: the bytes and the rename are flushed to
  // stable storage before the call answers.
  kPowerLoss,
  // The end of this process (kill -9), not a system crash: nothing is
  // flushed. After a power cut the file may hold its previous content, and
  // on a file system that does not order a file's data before its rename
  // it may even be left empty or torn.
  kProcessEnd,
};

// Replaces `path` with `bytes` so that readers see either the old or the new
// content, never a mix: writes a sibling named `path` + ".tmp" (or the given
// temporary path), flushes it to stable storage, renames it over `path` and
// flushes the folder (with kProcessEnd: writes and renames, no flush). On
// failure the temporary file is removed and `path` is untouched. Not safe
// against two writers of the same path at once: callers serialise their
// saves.
Result<void> write_file_atomic(const fs::path& path, std::string_view bytes);
Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, const fs::path& temporary,
                               Durability durability = Durability::kPowerLoss);
// The same with the content given as pieces, written in order with
// gathering writes: for a large file kept in parts, never joined in memory.
Result<void> write_file_atomic(const fs::path& path, std::span<const std::string_view> pieces,
                               const fs::path& temporary, Durability durability = Durability::kPowerLoss);

// Whether `path` is `folder` or lies below it, comparing the paths as given
// component by component: no file system access and no normalisation, so
// callers pass canonical paths. "/a/bc" is not inside "/a/b"; a trailing
// separator on `folder` is ignored.
bool is_inside(const fs::path& path, const fs::path& folder);

// Whether `path` names a folder now, following links.
bool is_existing_directory(const fs::path& path);

// Creates the folder and its missing parents with mode 0777 before the
// umask, one level at a time (base/folder_walk.h: any depth, and a folder
// made here is never entered through a link put in its place). Succeeds
// when the folder exists already.
Result<void> create_folders(const fs::path& path);

}  // namespace velumora
