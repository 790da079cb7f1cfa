// A data folder as the running program holds it: an advisory lock on its
// "instance.lock", and the socket where later launches find the program
// (single_instance.h makes both). The lock is tied to a file, and files can
// go while the program runs: the lock file deleted, or another moved over
// its name, by a user clearing a "stale lock"; the whole folder moved aside
// and made anew by another launch. So the hold is checked where the data
// files are written (check(), the FolderClaim that DataFiles asks):
//
// - It holds while the folder at the data folder's path is the one the
//   program started in, and the lock file at its name is the one it locked.
// - A lock file deleted or replaced is locked again (made when missing),
//   provided no other program holds the file now at that name and the
//   program's socket is still its own: then no other launch can have
//   served the folder meanwhile, since a launch asks the socket first and
//   hands over to whoever answers.
// - Otherwise the hold is lost for the rest of the run.
//
// Safe on any thread. The lock ends with the last owner of the object.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "base/folder_claim.h"
#include "base/result.h"
#include "base/unique_fd.h"
#include "platform/start_failure.h"

namespace velumora::platform {

inline constexpr char kLockFileName[] = "instance.lock";

// Why the lock could not be taken: kLockOpen (with the errno value of the
// open), kLockNotAFile (something else than a regular file at the name;
// error 0) or kLock (the errno value of flock: EWOULDBLOCK when another
// process holds it).
struct LockFailure {
  StartFailure::Step step;
  int error;
};

class HeldFolder final : public FolderClaim {
 public:
  // Opens `folder`/instance.lock (made when missing; for reading where this
  // user may not write it, as flock needs no write access) and locks it,
  // never waiting: neither for the lock nor for the open of something that
  // is not a regular file.
  static Result<std::shared_ptr<HeldFolder>, LockFailure> take(const std::filesystem::path& folder);

  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  // The socket file the program listens on, once it is bound; none for an
  // abstract name (which no one can delete).
  void record_socket(const std::filesystem::path& socket_file);
  // Whether the socket file recorded is still the one bound (always true
  // for none): a program removes its socket at exit only then.
  bool socket_is_ours();

  Result<void, ClaimLost> check() override;

 private:
  HeldFolder(std::filesystem::path folder, UniqueFd folder_fd, struct stat folder_id, UniqueFd lock_fd,
             struct stat lock_id);
  // The lock file now at its name, locked in place of the old one.
  Result<void, ClaimLost> lock_again();
  bool socket_is_ours_locked() const;

  const std::filesystem::path folder_;
  const UniqueFd folder_fd_;  // the folder started in, whatever its path names now
  const struct stat folder_id_;

  std::mutex mutex_;  // guards everything below
  UniqueFd lock_fd_;
  struct stat lock_id_;
  std::filesystem::path socket_file_;  // empty: none recorded
  struct stat socket_id_ {};
  std::optional<ClaimLost> lost_;
};

}  // namespace velumora::platform
