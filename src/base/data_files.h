// The one way the program reads its data files at start-up and writes them
// (settings.json, folders.json, folder-parts.json, photos.json,
// photo-apps.json and the last picked folder), and the rules that decide
// whether it may write one:
//
// - A run writes them only while it holds its data folder: it started with
//   the folder's claim (base/folder_claim.h), and the claim still holds at
//   the write. A run that started without one (as on a read-only file
//   system), or whose claim was lost while it ran, writes none of them for
//   the rest of the run: another run may hold the folder, and a save of
//   ours would replace what that run acknowledged.
// - Nothing is written over bytes the program never read. A file that
//   exists but could not be read at start-up is not written in that run
//   (one that is gone by then may be); a file that was read but could not
//   be parsed is set aside first, and while that has not succeeded no save
//   writes it. Each refused save tries the set-aside again, so a folder
//   that becomes writable heals.
//
// A refused save fails as "io" and says why in shell.log, in the file's
// folder. Start-up makes one DataFiles and gives it to every record that
// mirrors a data file, when it makes the record. Safe on any thread.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "base/data_file_writer.h"
#include "base/files.h"
#include "base/folder_claim.h"
#include "base/result.h"

namespace velumora {

class DataFiles {
 public:
  // `claim`: this run's claim on its data folder, asked before every write;
  // null for a run that does not hold the folder, which writes nothing.
  explicit DataFiles(std::shared_ptr<FolderClaim> claim) : claim_(std::move(claim)) {}
  DataFiles(const DataFiles&) = delete;
  DataFiles& operator=(const DataFiles&) = delete;

  // Whether this run held its data folder when it started. Start-up leaves
  // what other runs may be using (the export area, leftover part files)
  // alone otherwise.
  bool held_at_start() const { return claim_ != nullptr; }

  // For the start-up readers: the whole of `file`; none when it is missing,
  // or when it cannot be read for any other reason (no permission, an I/O
  // error, too large for memory, not a regular file). Such a file is told,
  // with the system's words, in shell.log and on the error stream, and no
  // save writes it in this run unless it is gone by then: the record that
  // would replace it starts empty.
  std::optional<std::string> read(const std::filesystem::path& file);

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
  // Why this run may not write in its folder any more; none while it may.
  // The caller holds the mutex.
  std::optional<std::string> folder_refusal(const std::filesystem::path& file);

  const std::shared_ptr<FolderClaim> claim_;
  std::mutex mutex_;
  // Files whose set-aside has not succeeded; by their path's text.
  std::set<std::string> kept_;
  // Files that could not be read at start-up → the system's words.
  std::map<std::string, std::string> unread_;
  // Files whose refusal for want of the folder was told already: once per
  // file and run is enough, the reason never changes.
  std::set<std::string> told_;
  // Whether the loss of the claim was told; it is told once.
  bool loss_told_ = false;
};

}  // namespace velumora
