// Relink: finding linked originals again after the user moved them. The
// web application names the lost photo ids and a registered folder; the
// folder tree is walked (six levels down, no links, no dot-folders, at most
// 200,000 files), each file whose name (ignoring case) and size match a
// lost record is hashed once under its volume's lock, and a record whose
// id is the file's content id points at that file from then on, as a link.
//
// Runs on the request thread. The walk holds no lock but a volume lock
// while hashing; the index lock is taken once at the end for the updates,
// which are then saved together (change_index). Unreadable folders, entries and files are skipped, never
// an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "photos/photo_error.h"
#include "photos/state.h"

namespace velumora::photos {

struct RelinkLimits {
  // Folders are read down to this many levels below the chosen one.
  int max_depth = 6;
  // The walk stops at the first regular file beyond this count; it bounds
  // the time a search of a whole disk can take.
  uint64_t max_files = 200000;
};

// {"found": ids found, in request order; "notFound": every other requested
// id, repeats and ids without a record included; "scanned": photo files
// (jpg, jpeg, png, webp) met}. Found records get the file's path, mode
// link and its modification time; name and size stay. kDiskFull or kIo
// when the index cannot be saved (the changes stay in memory).
Result<Json, PhotoError> relink_records(PhotoState& state, const std::filesystem::path& folder,
                                        const std::vector<std::string>& ids, const RelinkLimits& limits = {});

}  // namespace velumora::photos
