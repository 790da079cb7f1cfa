// The photo index: photo id → Record, in ascending byte order of the id,
// held in memory and mirrored whole in photos.json after every change.
//
// Request threads look records up and change them; one mutex guards the
// map. A lookup holds it only to copy one record. A change is applied under
// it and then saved by group commit (base/group_commit.h): the request is
// answered once a save that includes its change has reached the disk, and
// changes that arrive while a save runs share the next save. Saves run one
// at a time, each writing the index as it was at one moment, so
// photos.json always shows a state the index had. A failed save fails the
// changes it covered and leaves them in memory; the file catches up at the
// next successful save.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/data_file_writer.h"
#include "base/data_files.h"
#include "base/group_commit.h"
#include "base/result.h"
#include "photos/index_writer.h"
#include "photos/photo_error.h"
#include "photos/record.h"

namespace velumora::photos {

struct PhotoIndex {
  // `files` reads and writes photos.json; never null.
  explicit PhotoIndex(std::shared_ptr<DataFiles> files) : data_files(std::move(files)) {}
  PhotoIndex(const PhotoIndex&) = delete;
  PhotoIndex& operator=(const PhotoIndex&) = delete;

  std::filesystem::path file;  // data folder / "photos.json"; fixed after start-up
  const std::shared_ptr<DataFiles> data_files;
  std::mutex mutex;            // guards `records`, `text` and `commits`
  // Filled at start-up; from the first request on, changed only through
  // change_index, which keeps `text` in step.
  RecordMap records;
  IndexTextCache text;  // photos.json's text, kept between saves
  GroupCommit commits;  // the saves of photos.json
  // How photos.json is written; tests put in one that holds or fails saves.
  // Never null.
  std::atomic<DataFileWriter*> writer{&system_data_file_writer()};
};

// A change of the index in progress, under its lock: every record it puts
// or erases is marked for the next save's text.
class IndexEdit {
 public:
  explicit IndexEdit(PhotoIndex& index) : index_(index) {}
  IndexEdit(const IndexEdit&) = delete;
  IndexEdit& operator=(const IndexEdit&) = delete;

  const RecordMap& records() const { return index_.records; }
  // The record under `id`, valid until the next put or erase; none when absent.
  const Record* find(std::string_view id) const;
  // Stores the record under `id`; hands back the one it replaced.
  std::optional<Record> put(std::string_view id, Record record);
  // Removes the record under `id`; hands it back.
  std::optional<Record> erase(std::string_view id);

 private:
  PhotoIndex& index_;
};

// A copy of the record under `id`, or none.
std::optional<Record> find_record(PhotoIndex& index, std::string_view id);

// Applies `change` under the index's lock, then waits, without the lock,
// until a save of photos.json that includes it has finished (running it
// when no save runs). kDiskFull or kIo when that save failed; the change
// stays in memory either way. `change` must not throw.
Result<void, PhotoError> change_index(PhotoIndex& index, const std::function<void(IndexEdit&)>& change);

// Stores the record under `id` (replacing any) and answers once it is
// saved. Fails with kDiskFull or kIo when the save fails; the record stays
// in memory.
Result<void, PhotoError> put_record(PhotoIndex& index, std::string_view id, Record record);
// The same, handing back the record it replaced. On a failed save the
// replaced record is lost all the same.
Result<std::optional<Record>, PhotoError> put_record_and_save(PhotoIndex& index, std::string_view id, Record record);

// Writes photos.json from `records` at once, through `data_files`: for a
// map that is not a shared index (tests, tools). A shared index saves only
// through change_index, which never runs two saves at once. kDiskFull or
// kIo on failure (a save `data_files` refuses is kIo), photos.json then
// unchanged.
Result<void, PhotoError> save_index(DataFiles& data_files, const std::filesystem::path& file, const RecordMap& records);

}  // namespace velumora::photos
