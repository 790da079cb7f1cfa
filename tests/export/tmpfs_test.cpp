// A real full storage: export-tmp on a small tmpfs. Needs root and a
// system that lets the test mount one; skipped, visibly, elsewhere.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "export/export_client.h"
#include "support/harness.h"

namespace velumora::test {
namespace {

class SmallTmpfs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    // Mounted before start-up, which empties export-tmp but cannot remove
    // the mount point itself.
    h_ = std::make_unique<Harness>(HarnessOptions{[this](const std::filesystem::path& data) {
      mount_point_ = data / "export-tmp";
      std::filesystem::create_directories(mount_point_);
      if (::mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=64k") == 0) {
        mounted_ = true;
      } else {
        mount_error_ = std::strerror(errno);
      }
    }});
    if (!mounted_) GTEST_SKIP() << "cannot mount a tmpfs here: " << mount_error_;
  }

  void TearDown() override {
    // Lazily: the jobs still hold their files open.
    if (mounted_) ::umount2(mount_point_.c_str(), MNT_DETACH);
    h_.reset();
  }

  std::unique_ptr<Harness> h_;
  std::filesystem::path mount_point_;
  bool mounted_ = false;
  std::string mount_error_;
};

TEST_F(SmallTmpfs, AppendingPastItsSizeIsDiskFullForGood) {
  ExportClient client(*h_);
  const std::string job = client.open();
  ASSERT_EQ(client.append(job, 0, std::string(4096, 'a')).body, kOk);
  const auto full = client.append(job, 1, std::string(256 * 1024, 'b'));
  EXPECT_EQ(full.status, 507);
  EXPECT_EQ(full.body, R"({"error":"disk_full"})");

  EXPECT_EQ(client.append(job, 2, "c").body, R"({"error":"disk_full"})");
  EXPECT_EQ(client.finish(job).body, R"({"error":"disk_full"})");

  // Ending the job frees its space for the next one.
  EXPECT_EQ(client.abort(job).body, kOk);
  const std::string next = client.finished_job(std::string(4096, 'n'));
  EXPECT_EQ(client.read(next).body.size(), 4096u);
}

}  // namespace
}  // namespace velumora::test
