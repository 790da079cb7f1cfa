/*
 * Forwards each job-file call to the system's implementation, first checking under the mutex
 * whether a planned failure applies. Only create and write_at can fail; truncate and close always
 * forward.
 */
#include "support/fake_job_files.h"

namespace velumora::test {

void FailingJobFiles::fail_writes_after(int successful, int errno_value) {
  std::lock_guard lock(mutex_);
  writes_left_ = successful;
  write_errno_ = errno_value;
}

void FailingJobFiles::fail_creates(int errno_value) {
  std::lock_guard lock(mutex_);
  create_errno_ = errno_value;
}

void FailingJobFiles::heal() {
  std::lock_guard lock(mutex_);
  writes_left_ = -1;
  create_errno_ = 0;
}

Result<int, exporting::OsError> FailingJobFiles::create(const std::filesystem::path& path) {
  {
    std::lock_guard lock(mutex_);
    if (create_errno_ != 0) return exporting::OsError{create_errno_};
  }
  return exporting::system_job_files().create(path);
}

Result<void, exporting::OsError> FailingJobFiles::write_at(int fd, uint64_t offset, std::string_view bytes) {
  {
    std::lock_guard lock(mutex_);
    // The count lets that many writes through and fails every later one, while -1 never reaches
    // zero and so never fails. For example, after fail_writes_after(2) the writes go pass, pass,
    // fail, fail.
    if (writes_left_ == 0) return exporting::OsError{write_errno_};
    if (writes_left_ > 0) --writes_left_;
  }
  return exporting::system_job_files().write_at(fd, offset, bytes);
}

Result<void, exporting::OsError> FailingJobFiles::truncate(int fd, uint64_t length) {
  return exporting::system_job_files().truncate(fd, length);
}

void FailingJobFiles::close(int fd) { exporting::system_job_files().close(fd); }

}  // namespace velumora::test
