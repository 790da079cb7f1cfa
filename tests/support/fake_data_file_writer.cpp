/*
 * Records each save under one mutex and condition variable, then either fails it with the planned
 * errno or passes it to the system writer. hold_next_save, wait_until_held and release let a test
 * park exactly one save while it starts and then let it go.
 */
#include "support/fake_data_file_writer.h"

namespace velumora::test {

void ScriptedDataFileWriter::hold_next_save() {
  std::lock_guard lock(mutex_);
  hold_next_ = true;
}

void ScriptedDataFileWriter::wait_until_held() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return holding_; });
}

void ScriptedDataFileWriter::release() {
  {
    std::lock_guard lock(mutex_);
    holding_ = false;
  }
  changed_.notify_all();
}

void ScriptedDataFileWriter::fail_saves(int errno_value) {
  std::lock_guard lock(mutex_);
  fail_errno_ = errno_value;
}

void ScriptedDataFileWriter::heal() {
  std::lock_guard lock(mutex_);
  fail_errno_ = 0;
}

std::vector<ScriptedDataFileWriter::Save> ScriptedDataFileWriter::saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

int ScriptedDataFileWriter::start_save(Save save) {
  std::unique_lock lock(mutex_);
  // Whether it fails is decided as it starts, before any hold.
  const int error = fail_errno_;
  save.failed = error != 0;
  saves_.push_back(std::move(save));
  if (hold_next_) {
    hold_next_ = false;
    holding_ = true;
    // Wakes wait_until_held. The wait below drops the mutex, so release and other saves can take
    // it while this save is parked; a later save is not held, because hold_next_ is already
    // cleared.
    changed_.notify_all();
    changed_.wait(lock, [&] { return !holding_; });
  }
  return error;
}

Result<void> ScriptedDataFileWriter::replace(const std::filesystem::path& file,
                                             std::span<const std::string_view> pieces,
                                             const std::filesystem::path& temporary, Durability durability) {
  std::string bytes;
  for (std::string_view piece : pieces) bytes += piece;
  // A failing save returns before the system writer runs, so the file is untouched. The recorded
  // save still carries the joined bytes and is marked failed.
  if (const int error = start_save(Save{std::move(bytes), durability, false}); error != 0) {
    return file_error("write", temporary, error);
  }
  return system_data_file_writer().replace(file, pieces, temporary, durability);
}

Result<void> ScriptedDataFileWriter::remove(const std::filesystem::path& file) {
  // A removal is recorded with empty bytes and a process-end durability.
  if (const int error = start_save(Save{"", Durability::kProcessEnd, true}); error != 0) {
    return file_error("delete", file, error);
  }
  return system_data_file_writer().remove(file);
}

}  // namespace velumora::test
