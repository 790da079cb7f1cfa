// Part files: the bytes of an unfinished write collect beside its target
// under the target's name plus ".velumora-part" and are renamed over the
// target only when complete. Every part file this program may delete is
// listed in folder-parts.json (the PartFileSet mirrored to disk), so that
// those left by an interrupted write are deleted at exit, and those left by
// a crash at the next start.
//
// Request threads register and release part files (folder writes, uploads,
// the export writer's save); start-up reads the list of the earlier run and
// its clean-up thread deletes those files; the exit handler deletes the
// rest. Each changes the set under its mutex; the list is then rewritten
// whole, to a temporary sibling renamed over it, by group commit
// (base/group_commit.h): changes that arrive while a rewrite runs share the
// next one, and the file always shows one state of the set. Failures to
// write the list are never reported.
//
// What is flushed, and why no more:
// - A registration is on stable storage before the call returns, and so
//   before its part file can be created: a part file that survives a power
//   cut is always listed, and the next start deletes it. (Otherwise it would
//   stay in the user's folder, which nothing ever cleans.)
// - A release is written but not flushed, and its caller does not wait for
//   it: the part file is gone (renamed over its target, the rename flushed,
//   or deleted) before it is released, so a power cut that brings back an
//   older list only makes the next start try to delete a file that is not
//   there. Such a stale entry never deletes the part file of a later write:
//   a later registration of the same name flushes the whole list again, and
//   the clean-up spares every name this run has registered. This relies on
//   the file system writing a replaced file's data before its rename, as
//   ext4 (auto_da_alloc) and btrfs do; elsewhere a power cut right after a
//   release may leave the list unreadable, and its part files stray.
// - A batch of writes known in advance (registration by copy) reserves its
//   part files with one flush for all (reserve_part_files).
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "files/folders.h"

namespace velumora::files {

inline constexpr std::string_view kPartSuffix = ".velumora-part";
// The longest name a folder entry may have (NAME_MAX of Linux's file
// systems), part files included.
inline constexpr size_t kMaxPartNameBytes = 255;
// Hex digits of the digest in a shortened part name (16 bytes of SHA-256).
inline constexpr size_t kPartDigestHexDigits = 32;

enum class PartChange { kAdd, kRemove };

// The part file of `target`, in the target's folder: the target's path with
// ".velumora-part" appended (an extension stays in front of the suffix).
// When that name would pass 255 bytes, or the target's name itself ends in
// "~" and 32 lower-case hex digits, it is the target's name cut to its
// first whole characters within 208 bytes, "~", 32 hex digits of the
// SHA-256 of the whole name, and the suffix: at most 255 bytes. So a part
// name ending in that form always carries its target's digest, and no
// target's plain part name can equal another's shortened one: one part
// file per target (two shortened names meet only if their digests do). The
// one maker of part names: every writer of part files uses it. Cannot fail.
std::filesystem::path part_path_of(const std::filesystem::path& target);

// Adds the path (unless an equal one, by paths_equal, is there) or removes
// the equal one. An add then waits for a flushed rewrite of
// folder-parts.json that includes it, unless a finished one has listed the
// very path (a reservation); a removal is written by the next rewrite,
// unflushed, and does not wait for it (see above). A call that leaves the
// list as it was writes nothing. True when the set changed: a caller that
// added the path itself knows it may remove it again.
bool track_part_file(PartFileSet& set, const std::filesystem::path& part, PartChange change);

// Lists part paths for writes about to start, with one flushed rewrite of
// folder-parts.json for all (none when all are listed on stable storage
// already), so that registering each of them later costs no flush of its
// own. A reserved path stays listed until release_part_files, whether its
// write has registered and released it meanwhile or not. Pass the exact
// paths the part writer registers (reserve_targets in part_writer.h).
// Reservations count: each must be released once.
void reserve_part_files(PartFileSet& set, const std::vector<std::filesystem::path>& parts);
void release_part_files(PartFileSet& set, const std::vector<std::filesystem::path>& parts);

// The paths of a folder-parts.json text: one JSON array of strings (white
// space around it allowed); none for anything else.
std::optional<std::vector<std::filesystem::path>> parse_part_list(std::string_view text);

// folder-parts.json as start-up reads it, through the set's DataFiles:
// parse_part_list of its text, or none. A file that
// cannot be read is told and never written in this run; one that was read
// but is anything else is set aside (folder-parts.json.bad, or a numbered
// name beside earlier copies), so that the part files it lists can still be
// found.
std::optional<std::vector<std::filesystem::path>> read_part_list(PartFileSet& set);

// Start-up: takes over an earlier run's list for the clean-up thread, which
// must be started next. Until it has finished the list is kept in
// folder-parts.json with the part files of this run.
void adopt_leftover_parts(PartFileSet& set, std::vector<std::filesystem::path> leftovers);

// The clean-up thread's work: deletes each part file the earlier run left
// (only paths that end in ".velumora-part"; never one that a write of this
// run has registered meanwhile). A deletion that fails for another reason
// than a missing file keeps the path registered, for the exit and the next
// start. Then folder-parts.json lists exactly the registered paths, or is
// deleted when there are none.
void remove_leftover_parts(PartFileSet& set);

// Blocks until the clean-up thread has finished (at once when none runs).
void wait_for_leftover_cleanup(PartFileSet& set);

// Exit: deletes every registered part file. Paths whose deletion failed (a
// missing file counts as deleted) stay registered and listed, with any
// leftovers the clean-up thread has not reached; folder-parts.json is
// deleted when nothing remains.
void delete_registered_part_files(PartFileSet& set);

}  // namespace velumora::files
