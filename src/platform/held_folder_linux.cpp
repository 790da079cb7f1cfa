#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/held_folder.h"

namespace velumora::platform {
namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The lock file in the folder held open as `folder_fd`, opened to be
// locked: read and write, made when missing; for reading where this user
// may not write it. Never waits: a FIFO or device at the name is opened
// without blocking and refused, as is a socket or link, so the start ends
// with its reason instead of hanging. A folder there fails the open
// (EISDIR).
Result<UniqueFd, LockFailure> open_lock_file(int folder_fd) {
  const auto not_a_file = LockFailure{StartFailure::Step::kLockNotAFile, 0};
  struct stat st {};
  if (::fstatat(folder_fd, kLockFileName, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode) &&
      !S_ISDIR(st.st_mode)) {
    return not_a_file;
  }
  constexpr int kFlags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
  UniqueFd fd(::openat(folder_fd, kLockFileName, O_RDWR | O_CREAT | kFlags, 0600));
  if (!fd.valid()) {
    const int error = errno;
    if (error == EACCES || error == EPERM) fd = UniqueFd(::openat(folder_fd, kLockFileName, O_RDONLY | kFlags));
    if (!fd.valid()) return LockFailure{StartFailure::Step::kLockOpen, error};
  }
  // Something else may have taken the name between the look and the open.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return not_a_file;
  return fd;
}

// The lock file opened and locked, or why not.
Result<UniqueFd, LockFailure> open_and_lock(int folder_fd) {
  auto fd = open_lock_file(folder_fd);
  if (!fd) return fd.error();
  if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) return LockFailure{StartFailure::Step::kLock, errno};
  return std::move(*fd);
}

}  // namespace

Result<std::shared_ptr<HeldFolder>, LockFailure> HeldFolder::take(const std::filesystem::path& folder) {
  UniqueFd folder_fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  struct stat folder_id {};
  if (!folder_fd.valid() || ::fstat(folder_fd.get(), &folder_id) != 0) {
    return LockFailure{StartFailure::Step::kLockOpen, errno};
  }
  auto lock_fd = open_and_lock(folder_fd.get());
  if (!lock_fd) return lock_fd.error();
  struct stat lock_id {};
  if (::fstat(lock_fd->get(), &lock_id) != 0) return LockFailure{StartFailure::Step::kLock, errno};
  return std::shared_ptr<HeldFolder>(
      new HeldFolder(folder, std::move(folder_fd), folder_id, std::move(*lock_fd), lock_id));
}

HeldFolder::HeldFolder(std::filesystem::path folder, UniqueFd folder_fd, struct stat folder_id, UniqueFd lock_fd,
                       struct stat lock_id)
    : folder_(std::move(folder)),
      folder_fd_(std::move(folder_fd)),
      folder_id_(folder_id),
      lock_fd_(std::move(lock_fd)),
      lock_id_(lock_id) {}

void HeldFolder::record_socket(const std::filesystem::path& socket_file) {
  std::lock_guard lock(mutex_);
  struct stat st {};
  if (socket_file.empty() || ::lstat(socket_file.c_str(), &st) != 0) return;
  socket_file_ = socket_file;
  socket_id_ = st;
}

bool HeldFolder::socket_is_ours() {
  std::lock_guard lock(mutex_);
  return socket_is_ours_locked();
}

bool HeldFolder::socket_is_ours_locked() const {
  if (socket_file_.empty()) return true;
  struct stat st {};
  return ::lstat(socket_file_.c_str(), &st) == 0 && same_file(st, socket_id_);
}

Result<void, ClaimLost> HeldFolder::check() {
  std::lock_guard lock(mutex_);
  if (lost_) return *lost_;
  struct stat st {};
  if (::stat(folder_.c_str(), &st) != 0 || !same_file(st, folder_id_)) {
    lost_ = ClaimLost{ClaimLost::Why::kFolderReplaced, folder_.string(), ""};
    return *lost_;
  }
  if (::fstatat(folder_fd_.get(), kLockFileName, &st, AT_SYMLINK_NOFOLLOW) == 0 && same_file(st, lock_id_)) return {};
  auto again = lock_again();
  if (!again) lost_ = again.error();
  return again;
}

Result<void, ClaimLost> HeldFolder::lock_again() {
  const std::string lock_file = (folder_ / kLockFileName).string();
  // Without its own socket, this program cannot tell whether a launch found
  // no one to hand over to, served the folder and ended meanwhile.
  if (!socket_is_ours_locked()) return ClaimLost{ClaimLost::Why::kSocketReplaced, socket_file_.string(), ""};
  // The name may change hands between the open and the lock: a few looks.
  constexpr int kAttempts = 4;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto fresh = open_and_lock(folder_fd_.get());
    if (!fresh) {
      const LockFailure& failure = fresh.error();
      if (failure.step == StartFailure::Step::kLock && failure.error == EWOULDBLOCK) {
        return ClaimLost{ClaimLost::Why::kHeldElsewhere, lock_file, ""};
      }
      return ClaimLost{ClaimLost::Why::kLockUnusable, lock_file,
                       failure.error != 0 ? std::strerror(failure.error) : "not a regular file"};
    }
    struct stat locked {};
    struct stat at_name {};
    if (::fstat(fresh->get(), &locked) == 0 &&
        ::fstatat(folder_fd_.get(), kLockFileName, &at_name, AT_SYMLINK_NOFOLLOW) == 0 && same_file(locked, at_name)) {
      lock_fd_ = std::move(*fresh);  // the old file's lock goes with its descriptor
      lock_id_ = locked;
      return {};
    }
  }
  return ClaimLost{ClaimLost::Why::kLockUnusable, lock_file, "it kept being replaced"};
}

}  // namespace velumora::platform
