// Patches written at finish, through the real server.
#include <gtest/gtest.h>

#include "base/files.h"
#include "export/export_client.h"
#include "export/patches.h"
#include "export/registry.h"
#include "support/harness.h"

namespace velumora::test {
namespace {

constexpr const char* kContent = "0123456789";  // 10 bytes written before the patches

TEST(Patches, MayEndAtTheLastByteWrittenButNotBeyond) {
  Harness h;
  ExportClient client(h);
  struct Case {
    uint64_t offset;
    std::string bytes;
    std::string finished;  // the file after finish; "" when finish is refused
  };
  const Case cases[] = {
      {6, "ABCD", "012345ABCD"},
      {0, "AB", "AB23456789"},
      {10, "", "0123456789"},
      {0, "", "0123456789"},
      {7, "ABCD", ""},
      {11, "", ""},
      {18446744073709551615ull, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + " +" + std::to_string(c.bytes.size()));
    const std::string job = client.open();
    ASSERT_EQ(client.append(job, 0, kContent).body, kOk);
    ASSERT_EQ(client.patch(job, c.offset, c.bytes).body, kOk);
    const auto finished = client.finish(job);
    if (c.finished.empty()) {
      EXPECT_EQ(finished.status, 400);
      EXPECT_EQ(finished.body, R"({"error":"bad_request"})");
      EXPECT_EQ(client.read(job).body, R"({"error":"state"})");  // not done
    } else {
      EXPECT_EQ(finished.body, R"({"bytes":10})");
      EXPECT_EQ(client.read(job).body, c.finished);
    }
    client.abort(job);
  }
}

TEST(Patches, AreAllCheckedBeforeAnyIsWrittenAndStayUntilFinishSucceeds) {
  Harness h;
  ExportClient client(h);
  const std::string job = client.open();
  ASSERT_EQ(client.append(job, 0, kContent).body, kOk);
  ASSERT_EQ(client.patch(job, 0, "HH").body, kOk);
  ASSERT_EQ(client.patch(job, 9, "TT").body, kOk);  // one byte past the end, for now
  EXPECT_EQ(client.finish(job).status, 400);
  EXPECT_EQ(*read_file(client.temp_file(job)), kContent);  // not even the valid patch was written

  // The file grows; the same patches now fit and are all written.
  ASSERT_EQ(client.append(job, 1, "x").body, kOk);
  EXPECT_EQ(client.finish(job).body, R"({"bytes":11})");
  EXPECT_EQ(client.read(job).body, "HH2345678TT");
}

TEST(Patches, AFailedWriteKeepsThemForTheNextFinish) {
  FailingFilesSetup setup;
  auto& [files, h, client] = setup;
  const std::string job = client.open();
  ASSERT_EQ(client.append(job, 0, kContent).body, kOk);
  ASSERT_EQ(client.patch(job, 0, "HEAD").body, kOk);
  ASSERT_EQ(client.patch(job, 8, "ZZ").body, kOk);
  files.fail_writes_after(1);
  const auto failed = client.finish(job);
  EXPECT_EQ(failed.status, 507);
  EXPECT_EQ(failed.body, R"({"error":"disk_full"})");
  EXPECT_EQ(client.read(job).body, R"({"error":"state"})");

  // Not stored in the job: once there is room, finish writes every patch.
  files.heal();
  EXPECT_EQ(client.finish(job).body, R"({"bytes":10})");
  EXPECT_EQ(client.read(job).body, "HEAD4567ZZ");
}

TEST(Patches, OverlapInArrivalOrderAndHoldAtMostOneMebibyte) {
  Harness h;
  ExportClient client(h);
  const std::string job = client.open();
  ASSERT_EQ(client.append(job, 0, std::string(70000, '.')).body, kOk);
  ASSERT_EQ(client.patch(job, 0, "AAAA").body, kOk);
  ASSERT_EQ(client.patch(job, 1, "BB").body, kOk);
  // 4 + 2 bytes held; fill up to exactly 1,048,576.
  const std::string full(65536, 'f');
  for (int i = 0; i < 15; ++i) ASSERT_EQ(client.patch(job, 100, full).body, kOk) << i;
  ASSERT_EQ(client.patch(job, 100, std::string(65536 - 6, 'g')).body, kOk);
  EXPECT_EQ(client.patch(job, 100, "h").body, R"({"error":"bad_request"})");
  EXPECT_EQ(client.patch(job, 18446744073709551615ull, "h").body, R"({"error":"bad_request"})");

  ASSERT_EQ(client.finish(job).status, 200);
  const std::string file = client.read(job).body;
  EXPECT_EQ(file.substr(0, 5), "ABBA.");
  EXPECT_EQ(file.substr(100, 65530), std::string(65530, 'g'));
  EXPECT_EQ(file.substr(100 + 65530, 6), "ffffff");
}

// 262,144 patches of 4 bytes fill the limit exactly. Summing the waiting
// patches on each new one made this quadratic (minutes, lock held).
TEST(Patches, ManySmallPatchesAreCountedAgainstTheLimitInLinearTime) {
  Harness h;
  ExportClient client(h);
  const std::string job = client.open();
  ASSERT_EQ(client.append(job, 0, kContent).body, kOk);
  auto& registry = h.state().api.exports;
  constexpr size_t kCount = exporting::kPatchBytesLimit / 4;
  for (size_t i = 0; i < kCount; ++i) {
    ASSERT_TRUE(exporting::add_patch(registry, job, i % 7, std::string(4, static_cast<char>('a' + i % 26))))
        << i;
  }
  EXPECT_EQ(client.patch(job, 0, "h").body, R"({"error":"bad_request"})");
  EXPECT_EQ(client.patch(job, 0, "").body, kOk);
  ASSERT_EQ(client.finish(job).status, 200);
  // The last patch at each offset wins where they overlap.
  std::string expected = kContent;
  for (size_t i = kCount - 7; i < kCount; ++i) {
    expected.replace(i % 7, 4, std::string(4, static_cast<char>('a' + i % 26)));
  }
  EXPECT_EQ(client.read(job).body, expected);
}

TEST(Patches, AreRefusedByAJobThatCannotTakeThem) {
  Harness h;
  ExportClient client(h);
  const std::string job = client.finished_job("x");
  EXPECT_EQ(client.patch(job, 0, "y").body, R"({"error":"state"})");
  client.abort(job);
  EXPECT_EQ(client.patch(job, 0, "y").body, R"({"error":"gone"})");
}

}  // namespace
}  // namespace velumora::test
