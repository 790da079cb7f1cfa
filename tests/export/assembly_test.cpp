// Ordered assembly of a job's pieces, through the real server; write
// failures injected at the job's file seam.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <thread>

#include "base/files.h"
#include "export/export_client.h"
#include "export/registry.h"
#include "memory/budget.h"
#include "support/eventually.h"
#include "support/harness.h"

namespace velumora::test {
namespace {

// A snapshot of a job: the next seq to write, the seqs of the pieces held back waiting, and the
// bytes in its file.
struct JobView {
  uint64_t next_seq;
  std::vector<uint64_t> waiting;
  uint64_t bytes_written;
};

// Taking the job's mutex makes the three values agree with each other. A failed lookup records a
// failure and returns a zeroed view.
JobView view_of(Harness& h, const std::string& id) {
  auto found = exporting::lookup_job(h.state().api.exports, id);
  EXPECT_TRUE(found.ok());
  if (!found) return {};
  exporting::ExportJob& job = **found;
  std::lock_guard lock(job.mutex);
  JobView view{job.next_seq, {}, job.bytes_written};
  for (const auto& [seq, chunk] : job.chunks) view.waiting.push_back(seq);
  return view;
}

TEST(Assembly, ShuffledConcurrentAppendsReadBackAsTheConcatenation) {
  Harness h;
  ExportClient client(h);
  const std::string job = client.open();
  // A fixed seed makes the sizes, bytes and order the same on every run.
  std::mt19937 random(20240611);
  std::vector<std::string> pieces;
  std::string expected;
  for (size_t i = 0; i < 48; ++i) {
    // Sizes from empty to several reads' worth; bytes that show their piece.
    std::string piece(std::uniform_int_distribution<size_t>(0, 90000)(random), '\0');
    for (auto& byte : piece) byte = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
    expected += piece;
    pieces.push_back(std::move(piece));
  }
  std::vector<uint64_t> order(pieces.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Sending in shuffled order makes most pieces arrive before their predecessors.
  std::shuffle(order.begin(), order.end(), random);

  std::atomic<size_t> next{0};
  std::atomic<int> refused{0};
  std::vector<std::thread> senders;
  for (int t = 0; t < 8; ++t) {
    senders.emplace_back([&] {
      // Eight threads draw indices from one atomic counter, so each piece is sent exactly once.
      for (size_t i = next++; i < order.size(); i = next++) {
        if (client.append(job, order[i], pieces[order[i]]).body != kOk) ++refused;
      }
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(refused.load(), 0);
  // finish answers with the total byte count of the assembled file.
  EXPECT_EQ(client.finish(job).body, R"({"bytes":)" + std::to_string(expected.size()) + "}");
  const auto read = client.read(job);
  EXPECT_EQ(read.header("Content-Length"), std::to_string(expected.size()));
  EXPECT_TRUE(read.body == expected);  // not EXPECT_EQ: no megabyte dump on failure
}

TEST(Assembly, EarlyPiecesWaitAndEachSeqIsWrittenOnce) {
  Harness h;
  ExportClient client(h);
  const std::string job = client.open();
  ASSERT_EQ(client.append(job, 2, "C").body, kOk);
  ASSERT_EQ(client.append(job, 1, "B").body, kOk);
  // With next_seq still 0, pieces 2 and 1 both wait and the file stays empty.
  EXPECT_EQ(std::filesystem::file_size(client.temp_file(job)), 0u);
  EXPECT_EQ(view_of(h, job).waiting, (std::vector<uint64_t>{1, 2}));

  // Piece 0 is written and releases 1 and 2, so next_seq becomes 3 and the file holds "ABC".
  ASSERT_EQ(client.append(job, 0, "A").body, kOk);
  JobView view = view_of(h, job);
  EXPECT_EQ(view.next_seq, 3u);
  EXPECT_TRUE(view.waiting.empty());
  EXPECT_EQ(*read_file(client.temp_file(job)), "ABC");

  // An empty piece takes its place in the order and adds nothing.
  ASSERT_EQ(client.append(job, 3, "").body, kOk);
  view = view_of(h, job);
  EXPECT_EQ(view.next_seq, 4u);
  EXPECT_EQ(view.bytes_written, 3u);

  // Written or waiting: refused, and the waiting piece stays.
  ASSERT_EQ(client.append(job, 5, "F").body, kOk);
  // 0 and 3 are already written and 5 is waiting, so all three get 409.
  const struct {
    uint64_t seq;
    std::string bytes;
  } duplicates[] = {{0, "x"}, {3, "x"}, {5, "not F"}};
  for (const auto& d : duplicates) {
    SCOPED_TRACE(d.seq);
    const auto result = client.append(job, d.seq, d.bytes);
    EXPECT_EQ(result.status, 409);
    EXPECT_EQ(result.body, R"({"error":"dup_seq"})");
  }
  // Piece 4 fills the gap and waiting piece 5 follows, giving 5 bytes.
  ASSERT_EQ(client.append(job, 4, "E").body, kOk);
  ASSERT_EQ(client.finish(job).body, R"({"bytes":5})");
  EXPECT_EQ(client.read(job).body, "ABCEF");
}

// The issue's case: chunk 0 arrives while 1 and 2 wait, and the disk fills
// while 2 is written.
TEST(Assembly, AFullDiskIsAnsweredToTheWriterAndStoredForEveryLaterOp) {
  FailingFilesSetup setup;
  auto& [files, h, client] = setup;
  const std::string job = client.open();
  const std::string source = client.finished_job("copied");
  ASSERT_EQ(client.append(job, 1, "B").body, kOk);
  ASSERT_EQ(client.append(job, 2, "C").body, kOk);
  ASSERT_EQ(client.append(job, 4, "E").body, kOk);
  // Trace: A and B take the two allowed writes, and C's write fails. next_seq stops at 2 with 2
  // bytes, C is dropped, and piece 4 still waits.
  files.fail_writes_after(2);

  const auto failed = client.append(job, 0, "A");
  EXPECT_EQ(failed.status, 507);
  EXPECT_EQ(failed.body, R"({"error":"disk_full"})");
  const JobView view = view_of(h, job);
  EXPECT_EQ(view.next_seq, 2u);
  EXPECT_EQ(view.bytes_written, 2u);
  EXPECT_EQ(view.waiting, std::vector<uint64_t>{4});
  EXPECT_EQ(*read_file(client.temp_file(job)), "AB");

  // Sticky, also once the disk has room again.
  files.heal();
  // After heal, every later operation still answers with the stored error.
  const HttpResult later[] = {client.append(job, 3, "D"), client.patch(job, 0, "x"), client.finish(job),
                              client.copy(job, 3, source)};
  for (const auto& result : later) {
    EXPECT_EQ(result.status, 507);
    EXPECT_EQ(result.body, R"({"error":"disk_full"})");
  }
  EXPECT_EQ(client.read(source).body, "copied");  // the refused copy left its source
  // A job that never finished cannot be read.
  EXPECT_EQ(client.read(job).body, R"({"error":"state"})");

  // Abort removes the job's file; any request after it finds the job gone.
  EXPECT_EQ(client.abort(job).body, kOk);
  EXPECT_FALSE(std::filesystem::exists(client.temp_file(job)));
  EXPECT_EQ(client.append(job, 3, "D").body, R"({"error":"gone"})");
}

TEST(Assembly, OnlyAFullStorageIsDiskFull) {
  FailingFilesSetup setup;
  auto& [files, h, client] = setup;
  struct Case {
    int errno_value;
    long status;
    std::string body;
  };
  const Case cases[] = {
      {ENOSPC, 507, R"({"error":"disk_full"})"},
      {EDQUOT, 500, R"({"error":"io"})"},
      {EIO, 500, R"({"error":"io"})"},
      {ENOTEMPTY, 500, R"({"error":"io"})"},  // 39
      {EHOSTDOWN, 500, R"({"error":"io"})"},  // 112
  };
  // Each case starts healed with a fresh job. A failing write and then a failing create show the
  // same mapping: only ENOSPC gives 507.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errno_value);
    files.heal();
    const std::string job = client.open();
    files.fail_writes_after(0, c.errno_value);
    const auto appended = client.append(job, 0, "x");
    EXPECT_EQ(appended.status, c.status);
    EXPECT_EQ(appended.body, c.body);

    files.fail_creates(c.errno_value);
    const auto opened = client.post("open", "", R"({"kind":"file"})");
    EXPECT_EQ(opened.status, c.status);
    EXPECT_EQ(opened.body, c.body);
  }
}

TEST(Assembly, ACopiedFileThatVanishedIsAnIoErrorStoredInTheTarget) {
  Harness h;
  ExportClient client(h);
  const std::string source = client.finished_job("abc");
  const std::string job = client.open();
  // The copied source now waits as the job's piece 1, so removing its file makes the drain that
  // piece 0 triggers fail, and finish repeats the stored error.
  ASSERT_EQ(client.copy(job, 1, source).body, kOk);
  // The source's file now waits in export-tmp as the target's piece 1.
  ASSERT_TRUE(std::filesystem::remove(client.temp_file(source)));
  const auto failed = client.append(job, 0, "x");
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"io"})");
  EXPECT_EQ(client.finish(job).body, R"({"error":"io"})");
}


// Spill files are told apart from job files by the .spill extension.
std::vector<std::filesystem::path> spill_files(Harness& h) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(h.data_dir() / "export-tmp")) {
    if (entry.path().extension() == ".spill") found.push_back(entry.path());
  }
  return found;
}

TEST(Assembly, EarlyPiecesBeyondTheMemoryBudgetWaitInSpillFiles) {
  Harness h;
  ExportClient client(h);
  exporting::WaitingBudget& budget = h.state().api.exports.waiting_budget;
  // Trace with an 8-byte limit: "held" uses 4, "spilled-1" would make 13 and spills, "sp2" brings
  // use to 7, and the 16-byte piece spills. That gives 7 bytes in use and 2 spill files.
  budget.limit = 8;
  const std::string job = client.open();
  ASSERT_EQ(client.append(job, 1, "held").body, kOk);          // 4 bytes: in memory
  ASSERT_EQ(client.append(job, 2, "spilled-1").body, kOk);     // would pass 8: on disk
  ASSERT_EQ(client.append(job, 3, "sp2").body, kOk);           // fits again: in memory
  ASSERT_EQ(client.append(job, 4, "spilled-number-2").body, kOk);
  EXPECT_EQ(budget.used.load(), 7u);
  EXPECT_EQ(spill_files(h).size(), 2u);

  // Piece 0 drains everything, releasing the budget and removing both spills.
  ASSERT_EQ(client.append(job, 0, "first").body, kOk);
  EXPECT_EQ(budget.used.load(), 0u);
  EXPECT_TRUE(spill_files(h).empty());
  ASSERT_EQ(client.finish(job).status, 200);
  EXPECT_EQ(client.read(job).body, "firstheldspilled-1sp2spilled-number-2");
}

TEST(Assembly, ASpillThatCannotBeWrittenIsAnsweredButNeverStored) {
  struct Case {
    int errno_value;
    long status;
    std::string body;
  };
  const Case cases[] = {{ENOSPC, 507, R"({"error":"disk_full"})"}, {EACCES, 500, R"({"error":"io"})"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errno_value);
    FailingFilesSetup setup;
    auto& [files, h, client] = setup;
    // A limit of 0 makes every waiting piece go to a spill file, whose creation then fails.
    h.state().api.exports.waiting_budget.limit = 0;
    const std::string job = client.open();
    files.fail_creates(c.errno_value);
    const auto refused = client.append(job, 1, "later");
    EXPECT_EQ(refused.status, c.status);
    EXPECT_EQ(refused.body, c.body);
    EXPECT_TRUE(spill_files(h).empty());
    const JobView view = view_of(h, job);
    EXPECT_EQ(view.next_seq, 0u);
    EXPECT_TRUE(view.waiting.empty());

    // The job is as it was: the same piece can be sent again.
    files.heal();
    ASSERT_EQ(client.append(job, 1, "later").body, kOk);
    ASSERT_EQ(client.append(job, 0, "sooner-").body, kOk);
    ASSERT_EQ(client.finish(job).status, 200);
    EXPECT_EQ(client.read(job).body, "sooner-later");
  }
}

// Bytes that show where they lie in the piece.
std::string piece_of(size_t size, uint64_t seed) {
  std::string piece(size, '\0');
  // Multiplying spreads the seeds apart, and the +1 keeps seed 0 from starting xorshift at 0,
  // where it would stay.
  uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& byte : piece) {
    // An xorshift step; each byte takes the state's top 8 bits.
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state >> 56);
  }
  return piece;
}

TEST(Assembly, PiecesLargerThanTheMemoryBudgetStreamToTheirPlaceWithoutTakingIt) {
  HarnessOptions options;
  // Trace with a 2 MiB budget: 5 MiB piece 1 arrives first and streams to a spill file. 6 MiB
  // piece 0 streams into the job's file and drains the spill. 3 MiB piece 2 is then next.
  options.memory_budget = 2u << 20;
  Harness h(std::move(options));
  ExportClient client(h);
  const std::string job = client.open();
  // 1 waits in a spill file, 0 goes straight into the job's file, and 2,
  // by then the next, straight in too.
  const std::string pieces[] = {piece_of(6u << 20, 1), piece_of(5u << 20, 2), piece_of(3u << 20, 3)};
  ASSERT_EQ(client.append(job, 1, pieces[1]).body, kOk);
  EXPECT_EQ(spill_files(h).size(), 1u);
  ASSERT_EQ(client.append(job, 0, pieces[0]).body, kOk);
  EXPECT_TRUE(spill_files(h).empty());
  ASSERT_EQ(client.append(job, 2, pieces[2]).body, kOk);
  ASSERT_EQ(client.finish(job).status, 200);
  EXPECT_TRUE(client.read(job).body == pieces[0] + pieces[1] + pieces[2]);
  // Nothing of the pieces was ever held in memory: not one read buffer.
  EXPECT_LT(h.state().api.memory->high_water(), 8192u);
}

bool is_arriving(Harness& h, const std::string& id, uint64_t seq) {
  auto found = exporting::lookup_job(h.state().api.exports, id);
  if (!found) return false;
  std::lock_guard lock((*found)->mutex);
  return (*found)->arriving.contains(seq);
}

// An append whose head and first `sent` bytes of a `declared`-byte body
// are on their way; the rest is the caller's to send (or not).
std::unique_ptr<RawConnection> start_append(Harness& h, const std::string& job, uint64_t seq, uint64_t declared,
                                            const std::string& sent) {
  // A hand-written request declaring the full Content-Length but sending only part of the body, so
  // the server stays mid-read; the session cookie is required for the route.
  auto raw = std::make_unique<RawConnection>(h.port());
  const std::string head = "POST /__desktop/export/append?job=" + job + "&seq=" + std::to_string(seq) +
                           " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) + "\r\nCookie: " +
                           h.session_cookie() + "\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n";
  EXPECT_TRUE(raw->send(head + sent));
  return raw;
}

std::vector<std::filesystem::path> files_of_job(Harness& h, const std::string& job) {
  std::vector<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(h.data_dir() / "export-tmp")) {
    // The job id prefixes both the job's file and its spill files.
    if (entry.path().filename().string().starts_with(job)) found.push_back(entry.path());
  }
  return found;
}

TEST(Assembly, AnAbortWhileAPieceStreamsInEndsItWithGoneAndRemovesItsFiles) {
  // Seq 0 is next and streams into the job's file; seq 1 is early and streams to a spill.
  for (const uint64_t seq : {0u, 1u}) {  // straight into the job's file, and into a spill file
    SCOPED_TRACE(seq);
    Harness h;
    ExportClient client(h);
    const std::string job = client.open();
    const std::string piece = piece_of(4u << 20, seq);
    auto raw = start_append(h, job, seq, piece.size(), piece.substr(0, 2u << 20));
    // The test waits until the server marks the seq as arriving, so the checks below see the
    // partial upload.
    ASSERT_TRUE(eventually([&] { return is_arriving(h, job, seq); }));
    // While it arrives: its seq is taken and the job cannot finish.
    EXPECT_EQ(client.append(job, seq, "x").body, R"({"error":"dup_seq"})");
    EXPECT_EQ(client.finish(job).body, R"({"error":"missing_seq"})");

    EXPECT_EQ(client.abort(job).body, kOk);
    // The rest of the body is sent after the abort, so the server answers that request only then.
    raw->send(piece.substr(2u << 20));
    const std::string answer = raw->read_response();
    EXPECT_NE(answer.find("404 Not Found"), std::string::npos) << answer.substr(0, 200);
    EXPECT_NE(answer.find(R"({"error":"gone"})"), std::string::npos);
    EXPECT_TRUE(files_of_job(h, job).empty());
  }
}

TEST(Assembly, APieceCutShortLeavesTheJobAsItWas) {
  for (const uint64_t seq : {0u, 1u}) {
    SCOPED_TRACE(seq);
    Harness h;
    ExportClient client(h);
    const std::string job = client.open();
    const std::string piece = piece_of(3u << 20, seq);
    {
      auto raw = start_append(h, job, seq, piece.size(), piece.substr(0, 2u << 20));
      ASSERT_TRUE(eventually([&] { return is_arriving(h, job, seq); }));
    }  // the peer goes away
    // When the connection closes mid-body, the server drops the arrival, and the job is left
    // untouched.
    ASSERT_TRUE(eventually([&] { return !is_arriving(h, job, seq); }));
    const JobView view = view_of(h, job);
    EXPECT_EQ(view.next_seq, 0u);
    EXPECT_EQ(view.bytes_written, 0u);
    EXPECT_TRUE(view.waiting.empty());
    EXPECT_EQ(std::filesystem::file_size(client.temp_file(job)), 0u);
    EXPECT_TRUE(spill_files(h).empty());

    // The same piece again, whole, and the one before it when needed.
    ASSERT_EQ(client.append(job, seq, piece).body, kOk);
    if (seq == 1) ASSERT_EQ(client.append(job, 0, "before").body, kOk);
    ASSERT_EQ(client.finish(job).status, 200);
    EXPECT_TRUE(client.read(job).body == (seq == 1 ? "before" + piece : piece));
  }
}

TEST(Assembly, AFullDiskWhileAPieceStreamsIntoTheJobsFileIsStoredAndIntoASpillFileIsNot) {
  for (const uint64_t seq : {0u, 1u}) {
    SCOPED_TRACE(seq);
    FailingFilesSetup setup;
    auto& [files, h, client] = setup;
    const std::string job = client.open();
    // Trace: one write succeeds and the next fails with ENOSPC.
    files.fail_writes_after(1);  // the first run of the piece is written, the second fails
    const auto failed = client.append(job, seq, piece_of(2u << 20, seq));
    EXPECT_EQ(failed.status, 507);
    EXPECT_EQ(failed.body, R"({"error":"disk_full"})");
    files.heal();
    const auto later = client.append(job, seq + 1, "x");
    // A failure in the job's own file is stored, but a failed spill belongs to that request alone:
    // the spill is removed and piece 2 then waits normally.
    if (seq == 0) {
      EXPECT_EQ(later.body, R"({"error":"disk_full"})");  // the job's own file: stored
    } else {
      EXPECT_EQ(later.body, kOk);  // a spill file's: this request's alone
      EXPECT_TRUE(spill_files(h).empty());
      EXPECT_EQ(view_of(h, job).waiting, std::vector<uint64_t>{2});
    }
  }
}

}  // namespace
}  // namespace velumora::test
