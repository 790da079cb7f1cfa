// The photo index: photo id → Record, in ascending byte order of the id,
// held in memory and mirrored whole in photos.json after every change.
//
// Request threads look records up and change them; one mutex guards the
// map. A lookup holds it only to copy one record; a change holds it across
// the change and the whole save, so saves never overlap and photos.json
// always shows a state the index had. A failed save leaves the change in
// memory; the file catches up at the next successful save.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "photos/photo_error.h"
#include "photos/record.h"

namespace velumora::photos {

// Ordered by the id's bytes, which is the order of photos.json.
using RecordMap = std::map<std::string, Record, std::less<>>;

struct PhotoIndex {
  std::filesystem::path file;  // data folder / "photos.json"; fixed after start-up
  std::mutex mutex;            // guards `records`
  RecordMap records;
};

// A copy of the record under `id`, or none.
std::optional<Record> find_record(PhotoIndex& index, std::string_view id);

// Stores the record under `id` (replacing any) and saves the index before
// the lock is released. Fails with kDiskFull or kIo when the save fails; the
// record stays in memory.
Result<void, PhotoError> put_record(PhotoIndex& index, std::string_view id, Record record);
// The same, handing back the record it replaced. On a failed save the
// replaced record is lost all the same.
Result<std::optional<Record>, PhotoError> put_record_and_save(PhotoIndex& index, std::string_view id, Record record);

// Writes photos.json from `records`; the caller holds the index's mutex.
// kDiskFull or kIo on failure, photos.json then unchanged.
Result<void, PhotoError> save_index(const std::filesystem::path& file, const RecordMap& records);

}  // namespace velumora::photos
