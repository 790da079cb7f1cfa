// The single-instance rule at start-up: a data folder that cannot be made,
// where the socket is made, and listeners of other users.
#include "platform/single_instance.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>

#include "base/digest.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "platform/shell_common.h"
#include "support/abstract_socket.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace velumora::platform {
namespace {

namespace fs = std::filesystem;
using test::squat_abstract_name;
using namespace std::chrono_literals;

// A folder whose "instance.sock" does not fit in sockaddr_un (108 bytes).
fs::path long_folder(const fs::path& root) {
  fs::path folder = root / std::string(60, 'a') / std::string(60, 'b');
  fs::create_directories(folder);
  return folder;
}

std::vector<fs::path> entries_of(const fs::path& folder) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder)) entries.push_back(entry.path());
  std::sort(entries.begin(), entries.end());
  return entries;
}

bool is_socket_of_this_user(const fs::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 0777) == 0700;
}

// Where the listening socket is made, by the data folder's length and the
// runtime folder the environment names. The abstract name a long folder
// once used is held by someone else throughout: no case may need it.
TEST(SingleInstance, WhereTheSocketIsMade) {
  enum class Runtime { kNone, kPrivate, kOpenToOthers, kRelative, kMissing, kOfAnotherUser };
  enum class Place { kDataFolder, kRuntimeFolder };
  struct Case {
    std::string name;
    bool long_path;
    Runtime runtime;
    Place place;
  };
  const Case cases[] = {
      {"short path, runtime folder", false, Runtime::kPrivate, Place::kDataFolder},
      {"short path, no runtime folder", false, Runtime::kNone, Place::kDataFolder},
      {"long path, runtime folder", true, Runtime::kPrivate, Place::kRuntimeFolder},
      {"long path, no runtime folder", true, Runtime::kNone, Place::kDataFolder},
      {"long path, runtime folder open to others", true, Runtime::kOpenToOthers, Place::kDataFolder},
      {"long path, relative runtime folder", true, Runtime::kRelative, Place::kDataFolder},
      {"long path, missing runtime folder", true, Runtime::kMissing, Place::kDataFolder},
      {"long path, runtime folder of another user", true, Runtime::kOfAnotherUser, Place::kDataFolder},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.runtime == Runtime::kOfAnotherUser && ::geteuid() != 0) continue;  // needs root to give it away
    test::TempDir dir;
    const fs::path folder = c.long_path ? long_folder(dir.path()) : dir / "data";
    const fs::path runtime = dir / "runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, c.runtime == Runtime::kOpenToOthers ? fs::perms(0755) : fs::perms::owner_all);
    if (c.runtime == Runtime::kOfAnotherUser) {
      ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
    }
    std::optional<fs::path> runtime_dir;
    if (c.runtime == Runtime::kRelative) runtime_dir = fs::path("runtime");
    if (c.runtime == Runtime::kMissing) runtime_dir = dir / "no-such-folder";
    if (c.runtime != Runtime::kNone && !runtime_dir) runtime_dir = runtime;
    const UniqueFd squatter = squat_abstract_name(folder);
    ASSERT_TRUE(squatter.valid());

    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> notices;
    auto first = SingleInstance::claim(folder, runtime_dir, {}, "/first", [&](const auto&, const auto& cwd) {
      std::lock_guard lock(mutex);
      notices.push_back(cwd);
      cv.notify_all();
    });
    ASSERT_TRUE(first.ok()) << first.error().message;
    ASSERT_EQ(first->role, SingleInstance::Role::kFirst);
    const std::vector<fs::path> in_runtime = entries_of(runtime);
    if (c.place == Place::kRuntimeFolder) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "instance.sock")));
      ASSERT_EQ(in_runtime.size(), 1u);
      const std::string name = in_runtime[0].filename().string();
      EXPECT_TRUE(name.starts_with("velumora-") && name.ends_with(".sock")) << name;
      EXPECT_TRUE(is_socket_of_this_user(in_runtime[0]));
    } else {
      EXPECT_TRUE(is_socket_of_this_user(folder / "instance.sock"));
      EXPECT_TRUE(in_runtime.empty());
    }

    auto second = SingleInstance::claim(folder, runtime_dir, {}, "/second", [](const auto&, const auto&) {});
    ASSERT_TRUE(second.ok()) << second.error().message;
    EXPECT_EQ(second->role, SingleInstance::Role::kNotified);
    {
      std::unique_lock lock(mutex);
      cv.wait_for(lock, 20s, [&] { return !notices.empty(); });
      EXPECT_EQ(notices, std::vector<std::string>{"/second"});
    }
    first->instance.reset();  // the socket goes with the instance
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "instance.sock")));
    EXPECT_TRUE(entries_of(runtime).empty());
  }
}

// Another data folder gets another name in the runtime folder, so two
// instances of two folders both run.
TEST(SingleInstance, EachLongFolderHasItsOwnNameInTheRuntimeFolder) {
  test::TempDir dir;
  const fs::path runtime = dir / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const fs::path one = long_folder(dir / "one");
  const fs::path two = long_folder(dir / "two");
  auto first = SingleInstance::claim(one, runtime, {}, "/", [](const auto&, const auto&) {});
  auto second = SingleInstance::claim(two, runtime, {}, "/", [](const auto&, const auto&) {});
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(first->role, SingleInstance::Role::kFirst);
  EXPECT_EQ(second->role, SingleInstance::Role::kFirst);
  EXPECT_EQ(entries_of(runtime).size(), 2u);
}

// A socket file left in the runtime folder by a killed instance is replaced.
TEST(SingleInstance, ALeftOverSocketInTheRuntimeFolderIsReplaced) {
  test::TempDir dir;
  const fs::path runtime = dir / "runtime";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const fs::path folder = long_folder(dir.path());
  fs::path socket_file;
  {
    auto ended = SingleInstance::claim(folder, runtime, {}, "/", [](const auto&, const auto&) {});
    ASSERT_TRUE(ended.ok());
    socket_file = entries_of(runtime).at(0);
  }
  // What a killed instance leaves: the file, with no one listening.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_file.c_str(), socket_file.native().size() + 1);
  {
    const UniqueFd left(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(::bind(left.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  }
  ASSERT_TRUE(fs::exists(socket_file));
  auto first = SingleInstance::claim(folder, runtime, {}, "/", [](const auto&, const auto&) {});
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(first->role, SingleInstance::Role::kFirst);
  auto second = SingleInstance::claim(folder, runtime, {}, "/", [](const auto&, const auto&) {});
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(second->role, SingleInstance::Role::kNotified);
}

// Set up all the same, told that the folder is not held, so that nothing
// of it is written in this run.
TEST(SingleInstance, StartUpGoesOnWhenTheDataFolderCannotBeCreated) {
  test::TempDir dir;
  std::ofstream(dir / "file") << "x";
  test::FakeShell shell(dir / "file" / "data", dir / "config");
  std::optional<FolderHold> set_up;
  std::unique_ptr<SingleInstance> held;
  testing::internal::CaptureStderr();
  const auto code = start_run(
      shell, [](const std::vector<std::string>&, const std::string&) {},
      [&](FolderHold data_folder) -> Result<void> {
        set_up = data_folder;
        return {};
      },
      StartNotices{}, held);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, std::nullopt);
  EXPECT_EQ(set_up, FolderHold::kNotHeld);
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

// A start that cannot go on is reported through the shell (a dialog in the
// window shell); a later launch says on the error stream that the program
// runs already and ends with 0, without setting up.
TEST(SingleInstance, FailedStartsAreReportedAndALaterLaunchSaysItRunsAlready) {
  test::TempDir dir;
  const StartNotices notices{"Could not start", "Running already."};
  const auto no_setup = [](FolderHold) { return Result<void>(fail("unused", "unused")); };
  const auto second_launch = [](const std::vector<std::string>&, const std::string&) {};
  struct Case {
    std::string what;
    std::function<void(const fs::path& data)> prepare;
    Shell::SetupHook setup;
    std::optional<int> code;
    std::string operation;  // what the shell was asked to report; empty for none
    std::string errors;     // the error stream
  };
  std::unique_ptr<SingleInstance> first;
  const Case cases[] = {
      {"the lock cannot be opened",
       [](const fs::path& data) { fs::create_directories(data / "instance.lock"); },
       no_setup,
       1,
       "start failure: open " + (dir / "a" / "instance.lock").string() + ": Is a directory",
       ""},
      {"the setup step fails", [](const fs::path&) {}, [](FolderHold) { return Result<void>(fail("port", "no port")); }, 1,
       "start failure: no port", ""},
      {"another launch holds the folder",
       [&](const fs::path& data) {
         auto claimed = SingleInstance::claim(data, std::nullopt, {}, "/", [](const auto&, const auto&) {});
         ASSERT_TRUE(claimed.ok());
         first = std::move(claimed->instance);
       },
       no_setup, 0, "", "Running already.\n"},
  };
  const std::string folders[] = {"a", "b", "c"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const fs::path data = dir / folders[i];
    fs::create_directories(data);
    c.prepare(data);
    test::FakeShell shell(data, dir / "config");
    std::unique_ptr<SingleInstance> held;
    testing::internal::CaptureStderr();
    EXPECT_EQ(start_run(shell, second_launch, c.setup, notices, held), c.code);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
    EXPECT_EQ(shell.operations(), c.operation.empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{c.operation});
  }
}

// Another user who claimed the folder first (as with a folder open to
// others) never hears of this launch, and the launch fails.
TEST(SingleInstance, AListenerOfAnotherUserIsNotTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  test::TempDir dir;
  const fs::path folder = long_folder(dir.path());
  fs::permissions(dir.path(), fs::perms::all);
  fs::permissions(folder.parent_path(), fs::perms::all);
  fs::permissions(folder, fs::perms::all);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another user claims first: it holds the lock and the socket until
    // the test kills it (or ends without doing so).
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    auto claimed = SingleInstance::claim(folder, std::nullopt, {}, "/", [](const auto&, const auto&) {});
    const char byte = claimed && claimed->role == SingleInstance::Role::kFirst ? 'y' : 'n';
    (void)::write(ready[1], &byte, 1);
    for (;;) ::pause();
  }
  struct Reaped {
    pid_t pid;
    ~Reaped() {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  } reaped{child};
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(byte, 'y');
  auto claimed = SingleInstance::claim(folder, std::nullopt, {}, "/", [](const auto&, const auto&) {});
  EXPECT_FALSE(claimed.ok());
}

}  // namespace
}  // namespace velumora::platform
