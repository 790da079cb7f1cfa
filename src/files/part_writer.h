// The one writer of part files. Every file the program writes into a user's
// folder in more than one step (chunked folder writes, photo uploads, the
// copying of originals, the export save across file systems) collects its
// bytes in the target's part file (part_path_of: target + ".velumora-part",
// or a shortened name beside it for a long one) and is renamed over the
// target only when complete, so no half-written file ever stands under the
// target's name.
//
// What it guarantees:
// - The part file is registered in folder-parts.json before it is created,
//   so a crash at any moment leaves it for the clean-up of the next start.
// - The target's folder is opened once, a level at a time (missing levels
//   made at a first chunk), and every later step works inside that open
//   folder: the part file and the rename never go through a link swapped in
//   above it afterwards. Folders the program owns below the caller's folder
//   (PartTarget::below) are never entered through a link.
// - It is created exclusively, without following links: whatever stands at
//   its name (a stale file, a planted link) is removed first, never written
//   through. Later chunks open it without following links and go on only
//   when it is the very file (device and inode) this run created.
// - It is flushed to stable storage before the rename over the target, and
//   the rename is flushed (the target's folder) before it is released.
// - Writes of one target never mix. Each target has a lock, keyed on the
//   resolved part path (the folder's canonical path and the part name, so
//   two spellings of one target share it), held from before the part file
//   is created or its offset checked until the write and the final rename
//   are done. A chunk only tries the lock; a whole-file write waits for it.
// - A failure deletes or unregisters only the part file this run created:
//   a part file whose deletion fails stays listed for the exit and the next
//   start.
// What it does not guarantee: another process that replaces the part file
// between the identity check and the rename is noticed only if it does so
// before that check; the folder the target lies in is the caller's to
// check (files/folder_paths.h).
//
// Called on request threads, any number at once; a whole-file write blocks
// while another write of the same target runs. The fill callbacks run on the
// calling thread with the target's lock held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "base/result.h"
#include "files/file_error.h"
#include "files/folders.h"

namespace velumora::files {

// Writes bytes into the open part file `fd` (positioned at its end) and
// answers how many it wrote, or the error to answer. The writer discards
// the part file when it fails.
using PartFill = std::function<Result<uint64_t, FileError>(int fd)>;

// Where a part-file write lands: the file `name` in `folder` joined with
// `below`.
struct PartTarget {
  // A target given as one path (its folder and its name), reached as the
  // user's paths are: links in the folder's path are followed. Implicit,
  // because every target but a stored copy of the library is one.
  PartTarget(const std::filesystem::path& target)  // NOLINT(google-explicit-constructor)
      : folder(target.parent_path()), name(target.filename()) {}
  PartTarget(std::filesystem::path folder_path, std::filesystem::path below_path, std::filesystem::path file_name)
      : folder(std::move(folder_path)), below(std::move(below_path)), name(std::move(file_name)) {}

  std::filesystem::path path() const { return below.empty() ? folder / name : folder / below / name; }

  std::filesystem::path folder;  // the caller's folder; made with its missing parents at a first write
  std::filesystem::path below;   // folders of the program's own under it (ordinary names): never a link
  std::filesystem::path name;    // the file's name
};

// One chunk of `target` (whose folder the caller has resolved): at `off` 0
// the target's folder is created with its missing parents and the part file
// is created anew; at another offset the part file this run created for the
// target must hold exactly `off` bytes. Then `fill` writes the chunk, and
// when `last` the part file is flushed and renamed over the target. Answers
// the part file's size after the chunk. Errors: kOffset when another write
// of the target is in progress, when no part file of this run is there,
// when a link or another file stands at the part path (nothing is deleted
// then) or when its size is not `off`; kDiskFull or kIo for file-system
// failures (a link or a file standing where a folder below `target.folder`
// should be is kIo); whatever `fill` answers (the part file is then
// discarded: the client starts again at offset 0). A failed rename keeps
// the part file and its registration.
Result<uint64_t, FileError> write_part_chunk(PartFileSet& parts, const PartTarget& target, uint64_t off,
                                             bool last, const PartFill& fill);

// The whole of `target` through a new part file: waits for any other write
// of the target to end, creates the target's folder and the part file as
// write_part_chunk does at offset 0, lets `fill` write everything, flushes
// and renames. Answers the bytes written. On failure nothing of this call is
// left: no part file (unless its deletion failed; then it stays listed) and
// the target as it was.
Result<uint64_t, FileError> write_whole_part(PartFileSet& parts, const PartTarget& target, const PartFill& fill);

// write_whole_part with `source`'s bytes, permission bits and modification
// time: the copy of a file into a user folder or the library folder, made
// by the set's PartCopier. The source stays; a source that cannot be read
// is kDiskFull or kIo like any other failure.
Result<uint64_t, FileError> copy_through_part(PartFileSet& parts, const std::filesystem::path& source,
                                              const PartTarget& target);

// Part files reserved for whole-file writes of `targets` that are about to
// start (write_whole_part, copy_through_part): the targets' folders are made
// as those writes make them (a failure is left for the write to report) and
// their part paths listed
// with one flushed rewrite of folder-parts.json (reserve_part_files), so that
// a batch of writes costs one flush of the list instead of one each. The
// reservation is released when the object goes; a write of a target that
// was not reserved works as always.
class PartReservation {
 public:
  PartReservation(PartFileSet& parts, const std::vector<PartTarget>& targets);
  ~PartReservation();
  PartReservation(const PartReservation&) = delete;
  PartReservation& operator=(const PartReservation&) = delete;

 private:
  PartFileSet& parts_;
  std::vector<std::filesystem::path> part_paths_;
};

// Moves the bytes of a whole file into a new, empty part file.
class PartCopier {
 public:
  virtual ~PartCopier() = default;
  // Copies the whole of the open file `in` (read from its start) into the
  // empty file `out` (opened for writing, not appending); answers the bytes
  // copied, or kDiskFull (ENOSPC) or kIo. Part of the bytes may have reached
  // `out` when it fails.
  virtual Result<uint64_t, FileError> copy(int in, int out) = 0;
};

// The system's copier: a clone (FICLONE) where the file system shares
// blocks between files, else copy_file_range, else read and write (when
// the kernel refuses copy_file_range with EXDEV, EINVAL, ENOSYS or
// EOPNOTSUPP, or reports a file with a size as empty, as pseudo-files do).
// Stateless; safe on any thread.
PartCopier& system_part_copier();

}  // namespace velumora::files
