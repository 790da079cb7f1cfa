// A fake of the export jobs' file seam: every call goes to the system's
// implementation, but writes and creations can be made to fail with a
// chosen errno, as a full disk would make them fail. Thread-safe.
#pragma once

#include <cerrno>
#include <mutex>

#include "export/job_files.h"

namespace velumora::test {

class FailingJobFiles final : public exporting::JobFiles {
 public:
  // The next `successful` writes pass; every later one fails with
  // `errno_value` before touching the file, until heal().
  void fail_writes_after(int successful, int errno_value = ENOSPC);
  // Every creation fails with `errno_value` until heal().
  void fail_creates(int errno_value = ENOSPC);
  void heal();

  Result<int, exporting::OsError> create(const std::filesystem::path& path) override;
  Result<void, exporting::OsError> write_at(int fd, uint64_t offset, std::string_view bytes) override;
  Result<void, exporting::OsError> truncate(int fd, uint64_t length) override;
  void close(int fd) override;

 private:
  std::mutex mutex_;
  int writes_left_ = -1;  // -1: no failure planned
  int write_errno_ = 0;
  int create_errno_ = 0;
};

}  // namespace velumora::test
