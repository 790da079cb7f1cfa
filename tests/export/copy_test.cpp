// Copying one job's finished file into another, through the real server.
#include <gtest/gtest.h>

#include <algorithm>

#include "export/export_client.h"
#include "export/registry.h"
#include "support/harness.h"

namespace velumora::test {
namespace {

// Names are sorted so the comparison does not depend on the directory's iteration order.
std::vector<std::string> files_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Copies may arrive before the slots ahead of them. The book is assembled as seq 0 "%head ", seq 1
// <cover>, seq 2 <page>, seq 3 " %tail", which is 6 + 7 + 6 + 6 = 25 bytes, and the finished book
// is then copied into the shelf.
TEST(Copy, ChainsFinishedFilesIntoLaterJobs) {
  Harness h;
  ExportClient client(h);
  const std::string page = client.finished_job("<page>");
  const std::string cover = client.finished_job("<cover>");

  const std::string book = client.open();
  ASSERT_EQ(client.copy(book, 2, page).body, kOk);  // waits for 0 and 1
  ASSERT_EQ(client.append(book, 0, "%head ").body, kOk);
  ASSERT_EQ(client.copy(book, 1, cover).body, kOk);
  ASSERT_EQ(client.append(book, 3, " %tail").body, kOk);
  ASSERT_EQ(client.finish(book).body, R"({"bytes":25})");

  const std::string shelf = client.open();
  ASSERT_EQ(client.copy(shelf, 0, book).body, kOk);
  ASSERT_EQ(client.append(shelf, 1, "!").body, kOk);
  ASSERT_EQ(client.finish(shelf).status, 200);
  EXPECT_EQ(client.read(shelf).body, "%head <cover><page> %tail!");

  // The sources ended; their files were written into the targets and deleted.
  for (const auto& source : {page, cover, book}) {
    SCOPED_TRACE(source);
    EXPECT_EQ(client.read(source).body, R"({"error":"gone"})");
    // Aborting a job that is already gone still answers ok.
    EXPECT_EQ(client.abort(source).body, kOk);
  }
  // Only the shelf's temp file remains, because each source's file went into its target.
  EXPECT_EQ(files_in(h.data_dir() / "export-tmp"), std::vector<std::string>{shelf + ".tmp"});
}

// A refused copy must leave both jobs unchanged. Afterwards the source still reads "src", the
// unfinished job takes seq 1, and the target takes the copy into its gap at seq 1, giving "t" +
// "src" + "w".
TEST(Copy, RefusalsLeaveBothJobsAsTheyWere) {
  Harness h;
  ExportClient client(h);
  const std::string source = client.finished_job("src");
  const std::string unfinished = client.open();
  ASSERT_EQ(client.append(unfinished, 0, "u").body, kOk);
  const std::string target = client.open();
  ASSERT_EQ(client.append(target, 0, "t").body, kOk);
  ASSERT_EQ(client.append(target, 2, "w").body, kOk);  // waiting
  const std::string done_target = client.finished_job("d");
  struct Case {
    std::string query;
    long status;
    std::string body;
  };
  // Malformed requests give 400: the same job as target and source, a missing or empty `from`, or
  // a missing seq. This holds even when both ids are unknown, so the same-job check comes before
  // lookup. Unknown ids give 404, an unfinished source or finished target gives 409 state, and
  // seqs 0 and 2, already taken, give dup_seq.
  const Case cases[] = {
      {"job=" + target + "&seq=1&from=" + target, 400, R"({"error":"bad_request"})"},
      {"job=ffffffffffffffffffffffff&seq=1&from=ffffffffffffffffffffffff", 400, R"({"error":"bad_request"})"},
      {"job=" + target + "&seq=1", 400, R"({"error":"bad_request"})"},
      {"job=" + target + "&seq=1&from=", 400, R"({"error":"bad_request"})"},
      {"job=" + target + "&from=" + source, 400, R"({"error":"bad_request"})"},
      {"job=" + target + "&seq=1&from=ffffffffffffffffffffffff", 404, R"({"error":"gone"})"},
      {"job=ffffffffffffffffffffffff&seq=1&from=" + source, 404, R"({"error":"gone"})"},
      {"job=" + target + "&seq=1&from=" + unfinished, 409, R"({"error":"state"})"},
      {"job=" + target + "&seq=0&from=" + source, 409, R"({"error":"dup_seq"})"},
      {"job=" + target + "&seq=2&from=" + source, 409, R"({"error":"dup_seq"})"},
      {"job=" + done_target + "&seq=1&from=" + source, 409, R"({"error":"state"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto result = client.post("copy", c.query);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.body);
  }
  EXPECT_EQ(client.read(source).body, "src");
  EXPECT_EQ(client.append(unfinished, 1, "v").body, kOk);
  ASSERT_EQ(client.copy(target, 1, source).body, kOk);
  ASSERT_EQ(client.finish(target).status, 200);
  EXPECT_EQ(client.read(target).body, "tsrcw");
}

// A source whose mutex is held makes the copy fail at once with 409 state rather than wait. Once
// the lock is released, the same copy succeeds.
TEST(Copy, ABusySourceIsRefusedAtOnce) {
  Harness h;
  ExportClient client(h);
  const std::string source = client.finished_job("src");
  const std::string target = client.open();
  {
    auto held = exporting::lookup_job(h.state().api.exports, source);
    ASSERT_TRUE(held.ok());
    std::lock_guard lock((*held)->mutex);  // as another request on the source would
    const auto result = client.copy(target, 0, source);
    EXPECT_EQ(result.status, 409);
    EXPECT_EQ(result.body, R"({"error":"state"})");
  }
  EXPECT_EQ(client.copy(target, 0, source).body, kOk);
}

// A copy at seq 5 waits behind gaps. The source becomes unreadable at once, but its file stays in
// export-tmp until aborting the target removes it.
TEST(Copy, AWaitingCopyStaysInExportTmpUntilItsTargetEnds) {
  Harness h;
  ExportClient client(h);
  const std::string source = client.finished_job("src");
  const std::string target = client.open();
  ASSERT_EQ(client.copy(target, 5, source).body, kOk);
  EXPECT_TRUE(std::filesystem::exists(client.temp_file(source)));
  EXPECT_EQ(client.read(source).body, R"({"error":"gone"})");

  ASSERT_EQ(client.abort(target).body, kOk);
  EXPECT_FALSE(std::filesystem::exists(client.temp_file(source)));
  EXPECT_TRUE(std::filesystem::is_empty(h.data_dir() / "export-tmp"));
}

}  // namespace
}  // namespace velumora::test
