/*
 * Tests append_shell_log, which adds whole seconds since the epoch, a space, the message and a
 * newline to shell.log in the given folder, creating the folder, starting the file over once it is
 * past kShellLogLimit, and sending the message to standard error when the file cannot take it.
 */
#include "base/shell_log.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "support/temp_dir.h"

namespace velumora {
namespace {

const auto kNow = std::chrono::system_clock::time_point(std::chrono::seconds(1765000000));

TEST(ShellLog, CreatesTheFolderAndWritesOneLine) {
  test::TempDir dir;
  const auto folder = dir / "a" / "b";
  append_shell_log(folder, "cổng 47861 bận", kNow);
  append_shell_log(folder, "", kNow);
  EXPECT_EQ(*read_file(folder / "shell.log"), "1765000000 cổng 47861 bận\n1765000000 \n");
}

TEST(ShellLog, RestartsAFileOverTheLimit) {
  test::TempDir dir;
  for (uintmax_t size : {kShellLogLimit, kShellLogLimit + 1}) {
    SCOPED_TRACE(size);
    std::ofstream(dir / "shell.log", std::ios::trunc) << std::string(size, 'x');
    append_shell_log(dir.path(), "next", kNow);
    const std::string text = *read_file(dir / "shell.log");
    if (size == kShellLogLimit) {
      // At exactly the limit the file is kept and grows by 16 bytes: ten digits, a space, "next"
      // and the newline.
      EXPECT_EQ(text.size(), size + 16);
    } else {
      EXPECT_EQ(text, "1765000000 next\n");
    }
  }
}

TEST(ShellLog, WritesZeroSecondsBeforeTheEpoch) {
  test::TempDir dir;
  // A time before the epoch is written as 0, never as a negative number.
  append_shell_log(dir.path(), "m", std::chrono::system_clock::time_point(std::chrono::seconds(-5)));
  EXPECT_EQ(*read_file(dir / "shell.log"), "0 m\n");
}

// A line the log cannot take still reaches someone: it goes to the error
// stream, and the caller is never disturbed.
TEST(ShellLog, ALineTheLogCannotTakeGoesToTheErrorStream) {
  test::TempDir dir;
  std::ofstream(dir / "file") << "x";
  std::filesystem::create_directories(dir / "taken" / "shell.log");
  struct Case {
    std::string what;
    std::filesystem::path folder;
  };
  const Case cases[] = {
      {"a file stands where the folder should be", dir / "file" / "sub"},
      {"a folder stands at the log's name", dir / "taken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::internal::CaptureStderr();
    append_shell_log(c.folder, "không lưu settings.json", kNow);
    // The error stream gets the "[Velumora] " prefix and the message, without the timestamp.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Velumora] không lưu settings.json\n");
  }
  // Neither failure altered the path: no folder appeared under the file, and the blocking folder
  // is still there.
  EXPECT_FALSE(std::filesystem::exists(dir / "file" / "sub"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "taken" / "shell.log"));
  // Where the log takes it, the error stream stays quiet.
  testing::internal::CaptureStderr();
  append_shell_log(dir.path(), "m", kNow);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(*read_file(dir / "shell.log"), "1765000000 m\n");
}

}  // namespace
}  // namespace velumora
