// Start-up's update step: the key decides whether the updates folder is
// swept and the timer started.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/harness.h"
#include "update/manifest_signer.h"

namespace velumora::test {
namespace {

using namespace std::chrono_literals;

const char* const kUpdateFiles[] = {
    "Velumora-Setup-1.3.0.exe",       // the running version: deleted
    "notes.txt",                      // not an installer: deleted
    "Velumora-Setup-1.4.exe",         // two numbers: deleted
    "Velumora-Setup-1.3.1.exe.part",  // newer: stays
    "Velumora-Setup-2.0.0.exe",       // newer: stays
};
const bool kKept[] = {false, false, false, true, true};

// Sleeps the timer asked for; the timer is stopped at its first sleep.
struct SleepLog {
  std::mutex mutex;
  std::vector<std::chrono::seconds> sleeps;
  std::vector<std::chrono::seconds> taken() {
    std::lock_guard lock(mutex);
    return sleeps;
  }
};

HarnessOptions options_with(std::string key, const std::shared_ptr<SleepLog>& log) {
  HarnessOptions options;
  options.update_key_base64 = std::move(key);
  options.update_sleeper = [log](std::chrono::seconds duration) {
    std::lock_guard lock(log->mutex);
    log->sleeps.push_back(duration);
    return false;
  };
  options.prepare = [](const std::filesystem::path& data_dir) {
    std::filesystem::create_directories(data_dir / "updates");
    for (const char* name : kUpdateFiles) std::ofstream(data_dir / "updates" / name) << "x";
  };
  return options;
}

TEST(UpdateStartup, AValidKeySweepsAndStartsTheTimer) {
  TestSigner signer;
  auto log = std::make_shared<SleepLog>();
  Harness h(options_with(signer.key_base64(), log));
  EXPECT_EQ(h.state().api.update->key, signer.key());
  for (size_t i = 0; i < std::size(kUpdateFiles); ++i) {
    SCOPED_TRACE(kUpdateFiles[i]);
    EXPECT_EQ(std::filesystem::exists(h.data_dir() / "updates" / kUpdateFiles[i]), kKept[i]);
  }
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (log->taken().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(log->taken(), std::vector<std::chrono::seconds>{8s});
}

TEST(UpdateStartup, WithoutAValidKeyNothingIsSweptNorTimed) {
  const std::string keys[] = {
      "",                                              // the default build
      "AgAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=",  // 32 bytes, y = 2: not a point of the curve
      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==",  // 31 bytes
      "not base64 at all",
  };
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    auto log = std::make_shared<SleepLog>();
    Harness h(options_with(key, log));
    EXPECT_FALSE(h.state().api.update->key);
    for (const char* name : kUpdateFiles) EXPECT_TRUE(std::filesystem::exists(h.data_dir() / "updates" / name));
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(log->taken().empty());
  }
}

}  // namespace
}  // namespace velumora::test
