// One running instance per user data folder. The first instance holds the
// folder (held_folder.h: an advisory lock on "instance.lock", opened for
// reading where this user may not write it, as after a run as another
// user) and listens on a local socket (mode 0700). A later launch asks the
// socket first: whoever answers there is the running program, whatever
// became of its lock file, and the launch tells it and ends. Only when no
// one answers does it take the lock (when another holds it, the first may
// still be setting its socket up: it asks again), and then asks once more
// before it serves: only a socket no one answers is a leftover it may
// replace. The kernel drops the lock of a killed instance, so a crash
// never blocks the next start.
//
// The first confirms a notice with "ok" when it has a window to bring
// forward, and with "ok headless" when it has none; a launch of an older
// build knows only "ok", which is why a windowed instance keeps it.
//
// The socket is "instance.sock" in the folder. Where that path is too long
// for a socket address (108 bytes), it is "velumora-{key}.sock" in the
// user's runtime folder ($XDG_RUNTIME_DIR, used only when it is a folder of
// this user closed to everyone else), the key derived from the folder's
// path; without one, instance.sock in the folder all the same, named
// through /proc/self/fd. Only where /proc is missing too is an abstract
// name used, which another local user could take first: a launch then
// fails rather than tell a stranger, as every peer's uid is checked.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "platform/held_folder.h"
#include "platform/start_failure.h"

namespace velumora::platform {

// Whether an instance has a window that a later launch brings forward.
enum class Windowing { kWindowed, kHeadless };

class SingleInstance {
 public:
  // Called on the listener thread for every notice of a later launch from
  // the same user.
  using NoticeHandler = std::function<void(const std::vector<std::string>& args, const std::string& working_dir)>;

  enum class Role { kFirst, kNotified, kUnchecked };

  // kFirst: this process is the instance; `instance` listens until
  // destroyed, and `folder` is its hold on the data folder, which the
  // writes of data files must ask (the lock lasts as long as the last
  // owner of `folder`). kNotified: another instance runs and has been told
  // about this launch. `running`: whether the running instance (this one,
  // for kFirst) has a window.
  // kUnchecked: the folder cannot be created, or lies on a read-only file
  // system, so the rule cannot be checked; start-up goes on without it, in
  // a run that writes none of its data files, and `unchecked` says why.
  struct Outcome {
    Role role = Role::kFirst;
    std::unique_ptr<SingleInstance> instance;
    std::shared_ptr<HeldFolder> folder;
    Windowing running = Windowing::kWindowed;
    std::optional<UncheckedStart> unchecked;
  };

  // `runtime_dir`: the user's runtime folder, when the environment names
  // one. `windowing`: whether this process has a window, as it tells later
  // launches. Fails, and the start must end, when the lock file can be
  // neither opened (kLockOpen: not even for reading) nor locked (kLock),
  // when something else than a regular file stands at its name
  // (kLockNotAFile), when the socket cannot be made (kListen), or when the
  // running instance does not answer (kNoAnswer) or is another user's
  // (kForeignListener); each names the file or socket.
  static Result<Outcome, StartFailure> claim(const std::filesystem::path& folder,
                                             const std::optional<std::filesystem::path>& runtime_dir,
                                             Windowing windowing, const std::vector<std::string>& args,
                                             const std::string& working_dir, NoticeHandler on_notice);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance(std::shared_ptr<HeldFolder> folder, int listen_fd, std::filesystem::path socket_path,
                 Windowing windowing, NoticeHandler on_notice);
  void listen_loop();

  const std::shared_ptr<HeldFolder> folder_;
  int listen_fd_;
  int wake_fd_;
  std::filesystem::path socket_path_;  // removed at the end while still ours; empty for an abstract name
  Windowing windowing_;
  NoticeHandler on_notice_;
  std::thread listener_;
};

}  // namespace velumora::platform
