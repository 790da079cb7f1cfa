/*
 * Tests the photo volume helpers. volume_key gives a file's device as "dev:..." and, for a path it
 * cannot examine, a root taken from the text. read_regular_file returns bytes only for regular
 * files. read_on_volume, through a VolumeContext, makes reads that share a key take turns.
 * ByteBudget admits byte counts against a capacity, with BudgetGuard and release_budget giving
 * them back.
 */
#include "photos/volume.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "support/temp_dir.h"

namespace velumora::photos {
namespace {

using namespace std::chrono_literals;

TEST(VolumeKey, ExistingFilesGetTheirDeviceNumber) {
  test::TempDir dir;
  std::ofstream(dir / "a") << "a";
  std::ofstream(dir / "b") << "b";
  const std::string key = volume_key(dir / "a");
  // A path that can be examined keys on its device, so two files in one folder share a key.
  EXPECT_TRUE(key.starts_with("dev:")) << key;
  EXPECT_EQ(volume_key(dir / "b"), key);
  // /proc is a file system of its own wherever it is mounted.
  EXPECT_NE(volume_key("/proc/self/status"), key);
}

// None of these paths exist, so the key comes from the text. Drive letters are upper-cased and get
// a backslash, every UNC spelling becomes \\server\share, "/Volumes/<name>" keeps its first two
// parts, and anything else, including the empty path, falls back to "/".
TEST(VolumeKey, PathsThatCannotBeExaminedGetOneFromTheirText) {
  struct Case {
    std::string path;
    std::string key;
  };
  const Case cases[] = {
      {"/Volumes/Card/DCIM/x.jpg", "/Volumes/Card"},
      {"/Volumes/Card", "/Volumes/Card"},
      {"/Volumes//x", "/"},
      {"/volumes/Card/x", "/"},
      {"/Users/a/x.jpg", "/"},
      {"c:/photos/x.jpg", "C:\\"},
      {"Z:", "Z:\\"},
      {"//nas/photos/x.jpg", "\\\\nas\\photos"},
      {"\\\\nas\\photos\\x.jpg", "\\\\nas\\photos"},
      {"//nas", "\\\\nas\\"},
      {"\\\\?\\UNC\\nas\\share\\x", "\\\\nas\\share"},
      {"\\\\?\\d:\\x", "D:\\"},
      {"unc\\srv\\s", "\\\\srv\\s"},
      {"x", "/"},
      {"", "/"},
      {"relative/x.jpg", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(volume_key(c.path), c.key);
  }
}

TEST(ReadRegularFile, ReadsFilesAndRefusesEverythingElse) {
  test::TempDir dir;
  std::ofstream(dir / "empty");
  std::ofstream(dir / "data", std::ios::binary) << std::string("a\0b", 3);
  EXPECT_EQ(*read_regular_file(dir / "empty"), "");
  EXPECT_EQ(*read_regular_file(dir / "data"), std::string("a\0b", 3));
  // A directory exists but is not a regular file, so it gets an error like a missing file does.
  EXPECT_FALSE(read_regular_file(dir.path()));
  EXPECT_FALSE(read_regular_file(dir / "missing"));
  // A pipe without a writer would block an ordinary open.
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  // The call must return an error here rather than block in open.
  EXPECT_FALSE(read_regular_file(dir / "pipe.jpg"));
}

// A reader that takes its time and notes how many reads overlap.
struct OverlapProbe {
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  FileReader reader() {
    return [this](const std::filesystem::path&, FollowLinks) -> Result<std::string> {
      // `running` counts reads in flight. The loop raises `most` to `now` only when `now` is
      // higher. On a failed exchange, compare_exchange_weak reloads `seen`, so the loop ends once
      // `most` is at least `now`.
      const int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // Holding each read for 100ms makes two reads that are not serialized overlap: the second
      // sees running 2 and sets most to 2.
      std::this_thread::sleep_for(100ms);
      --running;
      return std::string("bytes");
    };
  }
};

int most_overlap(const std::filesystem::path& a, const std::filesystem::path& b) {
  OverlapProbe probe;
  VolumeContext context(probe.reader(), std::make_shared<ByteBudget>(100));
  std::thread first([&] { EXPECT_EQ(*read_on_volume(context, a), "bytes"); });
  std::thread second([&] { EXPECT_EQ(*read_on_volume(context, b), "bytes"); });
  first.join();
  second.join();
  return probe.most.load();
}

TEST(ReadOnVolume, ReadsOfOneVolumeTakeTurnsAndOfTwoVolumesOverlap) {
  test::TempDir dir;
  std::ofstream(dir / "a") << "a";
  std::ofstream(dir / "b") << "b";
  // Both temporary files sit on one device, so they share a key and the reads take turns: most
  // stays 1.
  EXPECT_EQ(most_overlap(dir / "a", dir / "b"), 1);
  // These paths do not exist, so their keys come from the text ("/Volumes/One" and
  // "/Volumes/Two"). They differ, so the reads overlap.
  EXPECT_EQ(most_overlap("/Volumes/One/x.jpg", "/Volumes/Two/x.jpg"), 2);
}

TEST(ByteBudget, AdmitsWhenEmptyOrWhenItFitsElseWaitsForARelease) {
  auto budget = std::make_shared<ByteBudget>(100);
  // 150 exceeds the capacity of 100, but in_use is 0, so it is admitted.
  BudgetGuard big = acquire_budget(budget, 150);  // nothing in use: admitted at once
  EXPECT_EQ(budget->in_use, 150u);

  std::atomic<bool> admitted{false};
  std::thread waiter([&] {
    BudgetGuard small = acquire_budget(budget, 10);
    admitted = true;
  });
  // 150 + 10 > 100, so the waiter should still be blocked after 200ms.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(admitted.load());
  release_budget(big);
  waiter.join();
  EXPECT_TRUE(admitted.load());
  // The waiter's guard released its 10 when its thread's lambda ended.
  EXPECT_EQ(budget->in_use, 0u);
  release_budget(big);  // a second release gives nothing back
  EXPECT_EQ(budget->in_use, 0u);
}

TEST(ByteBudget, OverCommitsAfterItsTimeOut) {
  auto budget = std::make_shared<ByteBudget>(100);
  budget->timeout = 150ms;
  BudgetGuard held = acquire_budget(budget, 90);
  const auto start = std::chrono::steady_clock::now();
  BudgetGuard late = acquire_budget(budget, 20);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 150ms);
  // After the 150ms time-out the 20 is admitted anyway: 90 + 20 = 110, above the capacity of 100.
  EXPECT_EQ(budget->in_use, 110u);
}

TEST(ByteBudget, ReleaseSaturatesAtZero) {
  auto budget = std::make_shared<ByteBudget>(100);
  {
    BudgetGuard guard(budget, 50);
    // The guard's destructor takes 50 from 30, and the result clamps to 0 instead of wrapping.
    budget->in_use = 30;
  }
  EXPECT_EQ(budget->in_use, 0u);
}

}  // namespace
}  // namespace velumora::photos
