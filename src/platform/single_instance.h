// One running instance per user data folder. The first instance holds an
// advisory lock on "instance.lock" in the folder (opened for reading where
// this user may not write it, as after a run as another user) and listens
// on a local socket (mode 0700); a later launch finds the lock taken, tells
// the first one through the socket and ends. The kernel drops the lock of
// a killed instance, so a crash never blocks the next start.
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

namespace velumora::platform {

// The error code of claim when the folder cannot be created, or lies on a
// read-only file system: the check cannot be made, and start-up goes on
// without it, in a run that writes none of its data files. Every other
// failure to take the lock (a lock file this user can neither write nor
// read, no inode to make it) is an error of its own and ends the start.
inline constexpr std::string_view kNoDataFolder = "no_data_folder";

class SingleInstance {
 public:
  // Called on the listener thread for every notice of a later launch from
  // the same user.
  using NoticeHandler = std::function<void(const std::vector<std::string>& args, const std::string& working_dir)>;

  enum class Role { kFirst, kNotified };

  // kFirst: this process is the instance; `instance` holds the lock and
  // listens until destroyed. kNotified: another instance runs and has been
  // told about this launch.
  struct Outcome {
    Role role = Role::kFirst;
    std::unique_ptr<SingleInstance> instance;
  };

  // `runtime_dir`: the user's runtime folder, when the environment names one.
  static Result<Outcome> claim(const std::filesystem::path& folder,
                               const std::optional<std::filesystem::path>& runtime_dir,
                               const std::vector<std::string>& args, const std::string& working_dir,
                               NoticeHandler on_notice);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

 private:
  SingleInstance(int lock_fd, int listen_fd, std::filesystem::path socket_path, NoticeHandler on_notice);
  void listen_loop();

  int lock_fd_;
  int listen_fd_;
  int wake_fd_;
  std::filesystem::path socket_path_;  // removed at the end; empty for an abstract name
  NoticeHandler on_notice_;
  std::thread listener_;
};

}  // namespace velumora::platform
