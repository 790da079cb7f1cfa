// A fake of the data files' writer seam (photos.json, folder-parts.json):
// every save goes to the system's writer and is recorded, but a save can be
// held until the test releases it, so that changes queue behind it, and
// saves can be made to fail with a chosen errno before touching the file,
// as a full disk would make them fail. Thread-safe.
#pragma once

#include <cerrno>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/data_file_writer.h"

namespace velumora::test {

class ScriptedDataFileWriter final : public DataFileWriter {
 public:
  struct Save {
    std::string bytes;  // the pieces joined; empty for a deletion
    Durability durability = Durability::kPowerLoss;
    bool removal = false;
    bool failed = false;
  };

  // The next save to start waits, before writing anything, until release().
  void hold_next_save();
  // Blocks until a held save has started (and waits).
  void wait_until_held();
  // Lets the held save go on.
  void release();
  // Every save that starts from now on fails with `errno_value` without
  // touching the file, until heal(). A held save fails or not as it was
  // decided when it started.
  void fail_saves(int errno_value = ENOSPC);
  void heal();
  // The saves so far, in the order they started.
  std::vector<Save> saves() const;

  Result<void> replace(const std::filesystem::path& file, std::span<const std::string_view> pieces,
                       const std::filesystem::path& temporary, Durability durability) override;
  Result<void> remove(const std::filesystem::path& file) override;

 private:
  // Records the save, waits while it is held; answers the errno to fail it
  // with, or 0.
  int start_save(Save save);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_next_ = false;
  bool holding_ = false;
  int fail_errno_ = 0;
  std::vector<Save> saves_;
};

}  // namespace velumora::test
