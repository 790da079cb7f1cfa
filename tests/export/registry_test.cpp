// The job table: ids, the idle sweep on a clock the test drives, and the
// folder export-tmp.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "export/export_client.h"
#include "export/registry.h"
#include "support/harness.h"

namespace velumora::test {
namespace {

// Looks at the table without a lookup, which would refresh the stamp.
bool in_table(Harness& h, const std::string& id) {
  auto& registry = h.state().api.exports;
  std::lock_guard lock(registry.jobs_mutex);
  return registry.jobs.contains(id);
}

TEST(StaleSweep, AnOpenSweepsJobsIdleForMoreThanAnHourOnly) {
  Harness h;
  ExportClient client(h);
  // At 0 s: a finished job never read, and a job with a copied file waiting.
  const std::string unread = client.finished_job("unread");
  const std::string copied = client.finished_job("copied");
  const std::string waiting = client.open();
  ASSERT_EQ(client.copy(waiting, 1, copied).body, kOk);
  h.clock().advance(std::chrono::seconds(1));
  const std::string recent = client.open();  // stamped at 1 s

  // An open at 3600 s sweeps nothing: 0 s lies exactly an hour back.
  h.clock().advance(std::chrono::seconds(3599));
  client.open();
  EXPECT_TRUE(in_table(h, unread));
  EXPECT_TRUE(in_table(h, waiting));

  // At 3601 s, 0 s lies more than 3600 whole seconds back, 1 s does not.
  h.clock().advance(std::chrono::seconds(1));
  client.open();
  EXPECT_FALSE(in_table(h, unread));
  EXPECT_FALSE(in_table(h, waiting));
  EXPECT_TRUE(in_table(h, recent));
  EXPECT_EQ(client.read(unread).body, R"({"error":"gone"})");
  EXPECT_EQ(client.append(waiting, 0, "x").body, R"({"error":"gone"})");
  // Their files went with them, the copied file waiting in one included.
  for (const auto& id : {unread, copied, waiting}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(std::filesystem::exists(client.temp_file(id)));
  }
  EXPECT_EQ(client.append(recent, 0, "kept").body, kOk);
}

TEST(StaleSweep, OnlyOpensSweepAndEveryLookupRefreshesTheStamp) {
  Harness h;
  ExportClient client(h);
  const std::string read_late = client.open();
  const std::string idle = client.open();
  h.clock().advance(std::chrono::seconds(3000));
  EXPECT_EQ(client.read(read_late).body, R"({"error":"state"})");  // a refused read is a lookup too
  h.clock().advance(std::chrono::seconds(2000));  // at 5000 s
  EXPECT_TRUE(in_table(h, idle));                  // nothing sweeps without an open
  client.open();
  EXPECT_FALSE(in_table(h, idle));
  EXPECT_TRUE(in_table(h, read_late));
}

TEST(ExportTmp, IsEmptiedAtStartAndMadeAgainWhenMissing) {
  const std::string old_id = "00112233445566778899aabb";
  Harness h(HarnessOptions{[&](const std::filesystem::path& data) {
    std::filesystem::create_directories(data / "export-tmp" / "folder");
    std::ofstream(data / "export-tmp" / (old_id + ".tmp")) << "left by the last run";
  }});
  ExportClient client(h);
  EXPECT_TRUE(std::filesystem::is_empty(h.data_dir() / "export-tmp"));
  EXPECT_EQ(client.read(old_id).body, R"({"error":"gone"})");

  std::filesystem::remove_all(h.data_dir() / "export-tmp");
  const std::string job = client.finished_job("again");
  EXPECT_EQ(client.read(job).body, "again");
}

TEST(JobIds, AreHexOfRandomBytesOrOfTheWallClockWhenTheSourceFails) {
  Harness h;
  ExportClient client(h);
  const std::string first = client.open();
  const std::string second = client.open();
  EXPECT_TRUE(std::regex_match(first, std::regex("[0-9a-f]{24}"))) << first;
  EXPECT_NE(first, second);

  h.random().broken = true;
  // 1,800,000,000 s in nanoseconds, its 12 low bytes, least significant first.
  EXPECT_EQ(client.open(), "0000b49376e2fa1800000000");
}

}  // namespace
}  // namespace velumora::test
