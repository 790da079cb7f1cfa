// The single-instance rule at start-up: a data folder that cannot be made,
// and the abstract socket name, which has no file permissions to rely on.
#include "platform/single_instance.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/shell_common.h"
#include "support/fakes.h"
#include "support/temp_dir.h"

namespace velumora::platform {
namespace {

namespace fs = std::filesystem;

// A folder whose path does not fit in sockaddr_un, so that the abstract
// name is used.
fs::path long_folder(const fs::path& root) {
  fs::path folder = root / std::string(60, 'a') / std::string(60, 'b');
  fs::create_directories(folder);
  return folder;
}

TEST(SingleInstance, StartUpGoesOnWhenTheDataFolderCannotBeCreated) {
  test::TempDir dir;
  std::ofstream(dir / "file") << "x";
  test::FakeShell shell(dir / "file" / "data", dir / "config");
  bool set_up = false;
  std::unique_ptr<SingleInstance> held;
  testing::internal::CaptureStderr();
  const auto code = start_run(
      shell, [](const std::vector<std::string>&, const std::string&) {},
      [&]() -> Result<void> {
        set_up = true;
        return {};
      },
      held);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, std::nullopt);
  EXPECT_TRUE(set_up);
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

TEST(SingleInstance, AnAbstractListenerOfAnotherUserIsNotTrusted) {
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
    // Another user claims first: it holds the lock and the abstract name
    // until the test kills it (or ends without doing so).
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    auto claimed = SingleInstance::claim(folder, {}, "/", [](const auto&, const auto&) {});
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
  auto claimed = SingleInstance::claim(folder, {}, "/", [](const auto&, const auto&) {});
  EXPECT_FALSE(claimed.ok());
}

}  // namespace
}  // namespace velumora::platform
