/*
 * Provides the JobFiles operations through POSIX calls on one stateless instance, which
 * system_job_files returns. The calls create a file exclusively, write at explicit offsets,
 * truncate and close. Each call is repeated when interrupted (EINTR), and any other failure
 * returns the errno value it left.
 */
#include "export/job_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

namespace velumora::exporting {
namespace {

// This is the largest value off_t can hold. Offsets and lengths above it fail with EFBIG before
// any cast to off_t.
constexpr uint64_t kMaxFileOffset = std::numeric_limits<off_t>::max();

class SystemJobFiles final : public JobFiles {
 public:
  Result<int, OsError> create(const std::filesystem::path& path) override {
    for (;;) {
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
      if (fd >= 0) return fd;
      if (errno != EINTR) return OsError{errno};
    }
  }

  Result<void, OsError> write_at(int fd, uint64_t offset, std::string_view bytes) override {
    // The subtraction form cannot wrap: offset = max − 10 with 11 bytes fails here, where offset +
    // size would overflow.
    if (offset > kMaxFileOffset || bytes.size() > kMaxFileOffset - offset) return OsError{EFBIG};
    while (!bytes.empty()) {
      const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return OsError{errno};
      }
      // A write that accepts zero bytes would make this loop spin forever, so it is reported as
      // EIO.
      if (n == 0) return OsError{EIO};
      bytes.remove_prefix(static_cast<size_t>(n));
      offset += static_cast<uint64_t>(n);
    }
    return {};
  }

  Result<void, OsError> truncate(int fd, uint64_t length) override {
    if (length > kMaxFileOffset) return OsError{EFBIG};
    for (;;) {
      if (::ftruncate(fd, static_cast<off_t>(length)) == 0) return {};
      if (errno != EINTR) return OsError{errno};
    }
  }

  void close(int fd) override { ::close(fd); }
};

}  // namespace

JobFiles& system_job_files() {
  // The object is built on the first call, and every call returns that same object.
  static SystemJobFiles files;
  return files;
}

}  // namespace velumora::exporting
