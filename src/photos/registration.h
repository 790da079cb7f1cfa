// Registration of originals (route photos/register): the web application
// describes files it holds (id, name, size, last-modified time, upload
// slot) and the library records them without their bytes, either where
// they lie (link) or as a stored copy in the library folder (copy), as the
// setting "storage.originals" says. An id already recorded with a file of
// the described size is confirmed as it is. The slot lookup (PhotoState)
// turns slots into paths; this system's answers none, so here only
// confirmations succeed, and tests put in their own.
//
// Runs on the request thread. The slot lookup is called without a lock; a
// copy holds its source's volume lock and goes through the one part-file
// writer; the index lock is taken only to look records up and once at the
// end to insert the new records, which are then saved together
// (change_index).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "files/folders.h"
#include "photos/photo_error.h"
#include "photos/state.h"

namespace velumora::photos {

inline constexpr size_t kMaxRegisterItems = 5000;
inline constexpr uint32_t kMaxRegisterSlot = 10000000;
// The file's modification time may differ this much from the page's.
inline constexpr int64_t kRegisterMtimeToleranceMillis = 2000;

struct RegisterItem {
  std::string id;             // a photo id, taken as given: the content is not hashed
  std::string name;           // at most 255 characters; "" when absent
  uint64_t size = 0;          // bytes
  int64_t last_modified = 0;  // milliseconds since 1970; 0 or less: not checked
  uint32_t slot = 0;          // at most kMaxRegisterSlot
};

enum class StorageMode { kLink, kCopy };

// kCopy only for exactly the string "copy".
StorageMode storage_mode(const std::optional<std::string>& setting);

// One element of "items": an object whose "id" is a photo id, "slot" an
// integer 0..10,000,000 and "size" an integer 0..2^64-1, both without sign,
// fraction or exponent; kBadRequest otherwise. "lastModified" (any number,
// truncated toward zero and clamped to 64 signed bits; 0 when absent) and
// "name" (a string, cut to 255 characters; "" otherwise) never fail.
Result<RegisterItem, PhotoError> parse_register_item(const Json& value);

// The body's "items": kBadRequest when the body is not an object or
// "items" not an array, kTooLarge beyond 5,000 elements, then the first
// element parse_register_item refuses.
Result<std::vector<RegisterItem>, PhotoError> parse_register_items(const Json& body);

struct RegisterOutcome {
  std::string id;
  std::string stored;  // "link", "copy" or "none"

  bool operator==(const RegisterOutcome&) const = default;
};

// One outcome per item, in request order; the first item of an id decides
// for all its repeats. New records go under their ids (replacing what was
// there) and the index is saved once. A file that fails a check, a slot
// without a path, a copy that fails or whose status cannot be read once
// made answer "none" and are not recorded. Errors: kDiskFull when
// a copy finds the storage full (the copies finished before it are still
// recorded and saved, so none is left without its record; no outcomes are
// answered), and the save's kDiskFull or kIo (the records stay in memory;
// kIo before any copy when photos.json may not be written).
Result<std::vector<RegisterOutcome>, PhotoError> register_records(PhotoState& state, files::PartFileSet& parts,
                                                                  const std::filesystem::path& library,
                                                                  StorageMode mode,
                                                                  const std::vector<RegisterItem>& items);

// [{"id", "stored"}, ...] in order.
Json register_results_json(const std::vector<RegisterOutcome>& outcomes);

}  // namespace velumora::photos
