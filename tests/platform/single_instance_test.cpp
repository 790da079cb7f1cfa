// The single-instance rule at start-up: a data folder that cannot be made,
// where the socket is made, what the first answers a later launch, how a
// failed start is told, and listeners of other users.
#include "platform/single_instance.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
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
#include <thread>

#include "base/digest.h"
#include "base/folder_claim.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "lib/start_notices.h"
#include "platform/shell_common.h"
#include "support/abstract_socket.h"
#include "support/file_locks.h"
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
    auto first = SingleInstance::claim(folder, runtime_dir, Windowing::kWindowed, {}, "/first",
                                       [&](const auto&, const auto& cwd) {
                                         std::lock_guard lock(mutex);
                                         notices.push_back(cwd);
                                         cv.notify_all();
                                       });
    ASSERT_TRUE(first.ok()) << first.error().detail;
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

    auto second = SingleInstance::claim(folder, runtime_dir, Windowing::kWindowed, {}, "/second",
                                        [](const auto&, const auto&) {});
    ASSERT_TRUE(second.ok()) << second.error().detail;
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
  auto first = SingleInstance::claim(one, runtime, Windowing::kWindowed, {}, "/", [](const auto&, const auto&) {});
  auto second = SingleInstance::claim(two, runtime, Windowing::kWindowed, {}, "/", [](const auto&, const auto&) {});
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
    auto ended = SingleInstance::claim(folder, runtime, Windowing::kWindowed, {}, "/", [](const auto&, const auto&) {});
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
  auto first = SingleInstance::claim(folder, runtime, Windowing::kWindowed, {}, "/", [](const auto&, const auto&) {});
  ASSERT_TRUE(first.ok()) << first.error().detail;
  EXPECT_EQ(first->role, SingleInstance::Role::kFirst);
  auto second = SingleInstance::claim(folder, runtime, Windowing::kWindowed, {}, "/", [](const auto&, const auto&) {});
  ASSERT_TRUE(second.ok()) << second.error().detail;
  EXPECT_EQ(second->role, SingleInstance::Role::kNotified);
}

// Every text with "{data}" standing for the case's data folder.
std::string with_folder(std::string text, const fs::path& data) {
  for (size_t at = text.find("{data}"); at != std::string::npos; at = text.find("{data}", at)) {
    text.replace(at, 6, data.string());
  }
  return text;
}

// Set up all the same, given no claim on the folder, so that nothing of it
// is written in this run; the error stream says why in the menu's
// language.
TEST(SingleInstance, StartUpGoesOnWhenTheDataFolderCannotBeCreated) {
  test::TempDir dir;
  std::ofstream(dir / "file") << "x";
  const fs::path data = dir / "file" / "data";
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {"en",
       "Velumora could not create its data folder {data}, so it does not look for another running Velumora and this "
       "run saves nothing in that folder: Not a directory\n"},
      {std::nullopt,
       "Velumora không tạo được thư mục dữ liệu {data}, nên không tìm bản Velumora khác đang chạy và lần chạy này "
       "không lưu gì vào thư mục đó: Not a directory\n"},
  };
  for (const auto& [language, said] : cases) {
    SCOPED_TRACE(language.value_or("no language set"));
    test::FakeShell shell(data, dir / "config");
    bool set_up = false;
    std::shared_ptr<FolderClaim> given = uncontested_folder_claim();
    std::unique_ptr<SingleInstance> held;
    testing::internal::CaptureStderr();
    const auto code = start_run(
        shell, Windowing::kHeadless, [](const std::vector<std::string>&, const std::string&) {},
        [&](std::shared_ptr<FolderClaim> claim) -> Result<void, StartFailure> {
          set_up = true;
          given = std::move(claim);
          return {};
        },
        lib::start_notices_for(language), held);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), with_folder(said, data));
    EXPECT_EQ(code, std::nullopt);
    EXPECT_TRUE(set_up);
    EXPECT_EQ(given, nullptr);
    EXPECT_EQ(held, nullptr);
  }
}

// A socket file at `file`, bound and closed: no one listens on it.
void bind_socket_file(const fs::path& file) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, file.c_str(), file.native().size() + 1);
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_EQ(::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
}

// Holds a data folder's lock as a running instance would, with nothing
// listening on its socket.
UniqueFd hold_lock(const fs::path& data) {
  UniqueFd fd(::open((data / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  EXPECT_TRUE(fd.valid());
  EXPECT_EQ(::flock(fd.get(), LOCK_EX | LOCK_NB), 0);
  return fd;
}

// A start that cannot go on is reported through the shell (a dialog in the
// window shell) in the menu's language: what failed, on which file or
// socket, then the system's words. A later launch says on the error stream
// that the program runs already, and whether its window was asked to show
// itself, and ends with 0, without setting up.
TEST(SingleInstance, FailedStartsAreReportedAndALaterLaunchSaysItRunsAlready) {
  test::TempDir dir;
  // Never reached: its failure would show in what the shell reports.
  const auto no_setup = [](std::shared_ptr<FolderClaim>) {
    return Result<void, StartFailure>(StartFailure{StartFailure::Step::kWindow, "", "set up"});
  };
  const auto second_launch = [](const std::vector<std::string>&, const std::string&) {};
  std::vector<UniqueFd> locks;
  std::vector<SingleInstance::Outcome> firsts;
  const auto first_with = [&](Windowing windowing) {
    return [&firsts, windowing](const fs::path& data, test::FakeShell&) {
      auto claimed = SingleInstance::claim(data, std::nullopt, windowing, {}, "/", [](const auto&, const auto&) {});
      ASSERT_TRUE(claimed.ok()) << claimed.error().detail;
      firsts.push_back(std::move(*claimed));
    };
  };
  struct Said {
    std::string english;
    std::string vietnamese;
  };
  struct Case {
    std::string what;
    std::function<void(const fs::path& data, test::FakeShell& shell)> prepare;
    Shell::SetupHook setup;
    std::optional<int> code;
    Said reported;  // what the shell was asked to report; empty for none
    Said errors;    // the error stream
  };
  const Case cases[] = {
      {"the data folder cannot be resolved",
       [](const fs::path&, test::FakeShell& shell) { shell.data_dir_failure = fail("no_home", "no home here"); },
       no_setup,
       1,
       {"Velumora cannot tell where its data folder is: no home here",
        "Velumora không xác định được thư mục dữ liệu: no home here"},
       {}},
      {"the lock file cannot be opened",
       [](const fs::path& data, test::FakeShell&) { fs::create_directories(data / "instance.lock"); },
       no_setup,
       1,
       {"Velumora could not open its lock file {data}/instance.lock: Is a directory",
        "Velumora không mở được tệp khoá {data}/instance.lock: Is a directory"},
       {}},
      // Opening the lock never waits: anything but a regular file at its
      // name (a FIFO no one writes to would hold an open for reading for
      // ever) ends the start.
      {"a FIFO at the lock file's name",
       [](const fs::path& data, test::FakeShell&) { ASSERT_EQ(::mkfifo((data / "instance.lock").c_str(), 0444), 0); },
       no_setup,
       1,
       {"Velumora's lock file {data}/instance.lock is not a regular file",
        "Tệp khoá {data}/instance.lock của Velumora không phải là một tệp thường"},
       {}},
      {"a socket at the lock file's name",
       [](const fs::path& data, test::FakeShell&) { bind_socket_file(data / "instance.lock"); },
       no_setup,
       1,
       {"Velumora's lock file {data}/instance.lock is not a regular file",
        "Tệp khoá {data}/instance.lock của Velumora không phải là một tệp thường"},
       {}},
      {"a link at the lock file's name",
       [](const fs::path& data, test::FakeShell&) {
         std::ofstream(data / "elsewhere") << "";
         fs::create_symlink(data / "elsewhere", data / "instance.lock");
       },
       no_setup,
       1,
       {"Velumora's lock file {data}/instance.lock is not a regular file",
        "Tệp khoá {data}/instance.lock của Velumora không phải là một tệp thường"},
       {}},
      {"the socket cannot be made",
       [](const fs::path& data, test::FakeShell&) { fs::create_directories(data / "instance.sock" / "in the way"); },
       no_setup,
       1,
       {"Velumora could not open the socket {data}/instance.sock for later launches: Address already in use",
        "Velumora không mở được ổ cắm {data}/instance.sock để nhận các lần mở sau: Address already in use"},
       {}},
      {"the running instance does not answer",
       [&locks](const fs::path& data, test::FakeShell&) { locks.push_back(hold_lock(data)); },
       no_setup,
       1,
       {"Velumora is already running for this data folder but does not answer on the socket "
        "{data}/instance.sock: No such file or directory",
        "Velumora đang chạy với thư mục dữ liệu này nhưng không trả lời qua ổ cắm {data}/instance.sock: No such "
        "file or directory"},
       {}},
      {"the setup step fails",
       [](const fs::path&, test::FakeShell&) {},
       [](std::shared_ptr<FolderClaim>) {
         return Result<void, StartFailure>(StartFailure{StartFailure::Step::kPort, "127.0.0.1", ""});
       },
       1,
       {"Velumora could not open a local network port (127.0.0.1).",
        "Velumora không mở được cổng mạng nội bộ (127.0.0.1)."},
       {}},
      {"a launch with a window holds the folder",
       first_with(Windowing::kWindowed),
       no_setup,
       0,
       {},
       {"Velumora is already running for this data folder; its window was asked to show itself.\n",
        "Velumora đang chạy với thư mục dữ liệu này; cửa sổ của nó đã được yêu cầu hiện lên.\n"}},
      {"a headless launch holds the folder",
       first_with(Windowing::kHeadless),
       no_setup,
       0,
       {},
       {"Velumora is already running for this data folder.\n", "Velumora đang chạy với thư mục dữ liệu này.\n"}},
  };
  for (const auto& [language, name] : {std::pair{std::optional<std::string>("en"), "en"},
                                       std::pair{std::optional<std::string>(), "no language set"}}) {
    const StartNotices notices = lib::start_notices_for(language);
    const bool english = language.has_value();
    for (size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.what + ", " + name);
      const fs::path data = dir / name / std::to_string(i);
      fs::create_directories(data);
      test::FakeShell shell(data, dir / "config");
      shell.set_start_notices(notices);
      c.prepare(data, shell);
      std::unique_ptr<SingleInstance> held;
      testing::internal::CaptureStderr();
      EXPECT_EQ(start_run(shell, Windowing::kHeadless, second_launch, c.setup, notices, held), c.code);
      EXPECT_EQ(testing::internal::GetCapturedStderr(),
                with_folder(english ? c.errors.english : c.errors.vietnamese, data));
      const std::string reported = with_folder(english ? c.reported.english : c.reported.vietnamese, data);
      EXPECT_EQ(shell.operations(),
                reported.empty() ? std::vector<std::string>{} : std::vector<std::string>{"start failure: " + reported});
    }
  }
}

// A first that stands in for the program: it holds the lock of `data` and
// answers every notice on instance.sock with `answer`.
class StandInFirst {
 public:
  StandInFirst(const fs::path& data, std::string answer) : lock_(hold_lock(data)), answer_(std::move(answer)) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = (data / "instance.sock").string();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    listener_ = UniqueFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_.get(), 8), 0);
    thread_ = std::thread([this] {
      for (;;) {
        const UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer.valid()) return;  // shut down
        char buffer[4096];
        while (::recv(peer.get(), buffer, sizeof buffer, 0) > 0) {
        }
        (void)::send(peer.get(), answer_.data(), answer_.size(), MSG_NOSIGNAL);
      }
    });
  }
  ~StandInFirst() {
    ::shutdown(listener_.get(), SHUT_RDWR);  // ends the accept
    thread_.join();
  }

 private:
  UniqueFd lock_;
  UniqueFd listener_;
  std::string answer_;
  std::thread thread_;
};

// What a notice to the socket `file` is answered, as a launch of any build
// sends it.
std::string answer_to_notice(const fs::path& file) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, file.c_str(), file.native().size() + 1);
  const UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return "(no connection)";
  const std::string notice = R"({"args":[],"cwd":"/"})";
  if (::send(fd.get(), notice.data(), notice.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(notice.size())) {
    return "(not sent)";
  }
  ::shutdown(fd.get(), SHUT_WR);
  std::string answer;
  char buffer[256];
  for (ssize_t n; (n = ::recv(fd.get(), buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<size_t>(n));
  return answer;
}

// The first confirms a notice with "ok" when it has a window, as every
// build has, so a launch of an older build still understands it, and with
// "ok headless" when it has none. A later launch learns from that answer
// whether a window was asked to show itself; any other answer is no
// confirmation.
TEST(SingleInstance, ALaterLaunchLearnsWhetherTheFirstHasAWindow) {
  test::TempDir dir;
  struct Case {
    std::optional<Windowing> first;  // the program as the first; none: a stand-in answering `answer`
    std::string answer;
    std::optional<Windowing> learned;  // none: the launch fails, unconfirmed
  };
  const Case cases[] = {
      {Windowing::kWindowed, "ok", Windowing::kWindowed},
      {Windowing::kHeadless, "ok headless", Windowing::kHeadless},
      {std::nullopt, "ok", Windowing::kWindowed},
      {std::nullopt, "ok headless", Windowing::kHeadless},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, "ok windowless", std::nullopt},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE((c.first ? "the program answering " : "a stand-in answering ") + c.answer);
    const fs::path data = dir / std::to_string(i);
    fs::create_directories(data);
    std::optional<SingleInstance::Outcome> program;
    std::unique_ptr<StandInFirst> stand_in;
    if (c.first) {
      auto claimed = SingleInstance::claim(data, std::nullopt, *c.first, {}, "/", [](const auto&, const auto&) {});
      ASSERT_TRUE(claimed.ok()) << claimed.error().detail;
      program = std::move(*claimed);
      EXPECT_EQ(answer_to_notice(data / "instance.sock"), c.answer);
    } else {
      stand_in = std::make_unique<StandInFirst>(data, c.answer);
    }
    auto later =
        SingleInstance::claim(data, std::nullopt, Windowing::kWindowed, {}, "/", [](const auto&, const auto&) {});
    if (c.learned) {
      ASSERT_TRUE(later.ok()) << later.error().detail;
      EXPECT_EQ(later->role, SingleInstance::Role::kNotified);
      EXPECT_EQ(later->running, *c.learned);
    } else {
      ASSERT_FALSE(later.ok());
      EXPECT_EQ(later.error(), (StartFailure{StartFailure::Step::kNoAnswer, (data / "instance.sock").string(), ""}));
    }
  }
}

// Whatever becomes of the lock file while the first runs, a later launch
// hands over to whoever answers on the socket, and only a socket no one
// answers is replaced. The first's hold then tells whether it may still
// write its data files: it locks the file now at the name when no one else
// holds it and its own socket is still there (so no other launch can have
// served the folder); otherwise the hold is lost for good, and at the end
// the first leaves the socket of the program that serves now.
TEST(SingleInstance, TheHoldOnTheFolderOutlivesItsLockFileOnlyWhileNoOneElseCanServe) {
  enum class Later { kNotified, kFirst, kNone };
  struct Case {
    std::string what;
    std::function<void(const fs::path& data, std::vector<UniqueFd>& others)> change;
    Later later;                         // what a launch after the change becomes
    std::optional<ClaimLost::Why> lost;  // none: held, on the file now at the name
  };
  const auto lock_of = [](const fs::path& data) { return data / "instance.lock"; };
  const Case cases[] = {
      {"the lock file deleted", [&](const fs::path& data, auto&) { fs::remove(lock_of(data)); }, Later::kNotified,
       std::nullopt},
      {"another file moved over the lock file",
       [&](const fs::path& data, auto&) {
         std::ofstream(data / "restored") << "";
         fs::rename(data / "restored", lock_of(data));
       },
       Later::kNotified, std::nullopt},
      {"the lock file deleted and the new one held by another launch",
       [&](const fs::path& data, std::vector<UniqueFd>& others) {
         fs::remove(lock_of(data));
         others.push_back(hold_lock(data));
       },
       Later::kNone, ClaimLost::Why::kHeldElsewhere},
      {"the lock file and the socket deleted",
       [&](const fs::path& data, auto&) {
         fs::remove(lock_of(data));
         fs::remove(data / "instance.sock");
       },
       Later::kFirst, ClaimLost::Why::kSocketReplaced},
      {"the data folder moved aside and made anew",
       [](const fs::path& data, auto&) {
         fs::rename(data, data.string() + ".old");
         fs::create_directory(data);
       },
       Later::kFirst, ClaimLost::Why::kFolderReplaced},
      {"the data folder moved aside", [](const fs::path& data, auto&) { fs::rename(data, data.string() + ".old"); },
       Later::kNone, ClaimLost::Why::kFolderReplaced},
  };
  test::TempDir dir;
  const auto no_notice = [](const auto&, const auto&) {};
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const fs::path data = dir / std::to_string(i) / "data";
    fs::create_directories(data);
    auto first = SingleInstance::claim(data, std::nullopt, Windowing::kHeadless, {}, "/", no_notice);
    ASSERT_TRUE(first.ok()) << first.error().detail;
    ASSERT_EQ(first->role, SingleInstance::Role::kFirst);
    std::shared_ptr<HeldFolder> hold = first->folder;
    ASSERT_TRUE(hold->check().ok());

    std::vector<UniqueFd> others;
    c.change(data, others);
    std::optional<SingleInstance::Outcome> later;
    if (c.later != Later::kNone) {
      auto launched = SingleInstance::claim(data, std::nullopt, Windowing::kHeadless, {}, "/", no_notice);
      ASSERT_TRUE(launched.ok()) << launched.error().detail;
      EXPECT_EQ(launched->role,
                c.later == Later::kNotified ? SingleInstance::Role::kNotified : SingleInstance::Role::kFirst);
      later = std::move(*launched);
    }
    const auto held = hold->check();
    if (!c.lost) {
      EXPECT_TRUE(held.ok()) << held.error().subject;
      EXPECT_TRUE(test::is_locked_by_another(lock_of(data)));
      EXPECT_TRUE(hold->check().ok());
      continue;
    }
    ASSERT_FALSE(held.ok());
    EXPECT_EQ(held.error().why, *c.lost);
    // Lost for good, though what took the folder goes.
    others.clear();
    later.reset();
    EXPECT_FALSE(hold->check().ok());
    if (c.later != Later::kFirst) continue;
    // The first ends after the program that serves now: that one's socket
    // stays, and a launch still reaches it.
    auto serving = SingleInstance::claim(data, std::nullopt, Windowing::kHeadless, {}, "/", no_notice);
    ASSERT_TRUE(serving.ok());
    ASSERT_EQ(serving->role, SingleInstance::Role::kFirst);
    first->instance.reset();
    auto reached = SingleInstance::claim(data, std::nullopt, Windowing::kHeadless, {}, "/", no_notice);
    ASSERT_TRUE(reached.ok()) << reached.error().detail;
    EXPECT_EQ(reached->role, SingleInstance::Role::kNotified);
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
    auto claimed =
        SingleInstance::claim(folder, std::nullopt, Windowing::kWindowed, {}, "/", [](const auto&, const auto&) {});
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
  auto claimed =
      SingleInstance::claim(folder, std::nullopt, Windowing::kWindowed, {}, "/", [](const auto&, const auto&) {});
  ASSERT_FALSE(claimed.ok());
  EXPECT_EQ(claimed.error(),
            (StartFailure{StartFailure::Step::kForeignListener, (folder / "instance.sock").string(), ""}));
}

}  // namespace
}  // namespace velumora::platform
