// The file operations that create and write an export job's own file,
// behind one small seam so that tests can make them fail as a full disk
// does. The system implementation is plain POSIX, keeps no state and is
// safe on any thread; writes are made under the job's lock. A failure is
// the errno value the operation left.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace velumora::exporting {

struct OsError {
  int code = 0;  // errno
};

class JobFiles {
 public:
  virtual ~JobFiles() = default;

  // Creates `path` exclusively (fails when anything stands there, a link
  // included), write-only, closed on exec, mode 0666 before the umask.
  // Returns the open descriptor, owned by the caller.
  virtual Result<int, OsError> create(const std::filesystem::path& path) = 0;

  // Writes all of `bytes` at byte `offset` of the open file `fd`: repeats
  // interrupted calls, continues after short writes; a call that accepts
  // nothing fails with EIO. Part of the bytes may have reached the file when
  // it fails. An offset range beyond what the system can address fails with
  // EFBIG before anything is written.
  virtual Result<void, OsError> write_at(int fd, uint64_t offset, std::string_view bytes) = 0;

  // Cuts the open file `fd` to `length` bytes.
  virtual Result<void, OsError> truncate(int fd, uint64_t length) = 0;

  // Closes `fd`. Nothing is reported: nothing is synced, so there is
  // nothing a failure could still tell.
  virtual void close(int fd) = 0;
};

// The system's implementation; lives as long as the process.
JobFiles& system_job_files();

}  // namespace velumora::exporting
