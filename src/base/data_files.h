// The one way the program writes its data files (settings.json,
// folders.json, folder-parts.json, photos.json, photo-apps.json and the
// last picked folder), and the rules that decide whether it may:
//
// - A run that does not hold its data folder (it started without the
//   single-instance lock, as on a read-only file system) writes none of
//   them, even once the folder takes writes: another run may hold the
//   folder, or take it then, and a save of ours would replace what that run
//   acknowledged.
// - A file that was read at start-up but could not be parsed is set aside
//   before anything writes it. While that has not succeeded, no save writes
//   the file: it would destroy the only copy. Each refused save tries the
//   set-aside again, so a folder that becomes writable heals.
//
// A refused save fails as "io" and says why in shell.log, in the file's
// folder. One DataFiles is made by start-up and shared by every record
// that mirrors a data file; records made alone (tests, tools) make their
// own, which holds its folder. Safe on any thread.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/data_file_writer.h"
#include "base/files.h"
#include "base/result.h"

namespace velumora {

// Whether this run holds its data folder's single-instance lock.
enum class FolderHold { kHeld, kNotHeld };

class DataFiles {
 public:
  explicit DataFiles(FolderHold hold = FolderHold::kHeld) : hold_(hold) {}
  DataFiles(const DataFiles&) = delete;
  DataFiles& operator=(const DataFiles&) = delete;

  bool holds_folder() const { return hold_ == FolderHold::kHeld; }

  // For the start-up readers: `file` was read and is not what it should be.
  // Sets it aside (base/set_aside.h), which tells where it went; when that
  // fails, or when this run does not hold the folder (nothing is renamed
  // then), the file is left where it is and no save writes it.
  void set_aside(const std::filesystem::path& file);

  // Replaces `file` with the pieces through `writer`, as DataFileWriter's
  // replace does, when this run may write it; otherwise an "io" error and
  // nothing is touched.
  Result<void> replace(const std::filesystem::path& file, std::span<const std::string_view> pieces,
                       const std::filesystem::path& temporary, Durability durability,
                       DataFileWriter& writer = system_data_file_writer());
  // One piece, flushed (Durability::kPowerLoss).
  Result<void> replace(const std::filesystem::path& file, std::string_view text,
                       const std::filesystem::path& temporary);

  // Deletes `file` through `writer` when this run may write it; otherwise
  // an "io" error and the file stays.
  Result<void> remove(const std::filesystem::path& file, DataFileWriter& writer = system_data_file_writer());

  // Nothing when `file` may be written now; the refusal otherwise, told in
  // shell.log. For work that would leave files behind it only for a save
  // of `file` to record them (an upload's stored copy): ask first.
  Result<void> may_write(const std::filesystem::path& file);

 private:
  const FolderHold hold_;
  std::mutex mutex_;
  // Files whose set-aside has not succeeded; by their path's text.
  std::set<std::string> kept_;
  // Files whose refusal for want of the folder was told already: once per
  // file and run is enough, the reason never changes.
  std::set<std::string> told_;
};

}  // namespace velumora
