// Saves of photos.json by group commit, through the real server: changes
// that arrive while a save runs share the next save, a failed save fails
// exactly the changes it covered, and the file is byte for byte the text of
// the index as it was at one moment. Saves are held and failed at the data
// file seam; the test waits on the index itself for the queued changes.
#include <gtest/gtest.h>

#include <future>
#include <random>

#include "photo_fixture.h"
#include "photos/index.h"
#include "support/fake_data_file_writer.h"
#include "support/own_data_files.h"

namespace velumora::test {
namespace {

std::string id_of(int n) {
  char id[32];
  std::snprintf(id, sizeof id, "p_%024x", n);
  return id;
}

class IndexCommitTest : public PhotoTest {
 protected:
  void SetUp() override { restart(); }

  // A fresh program whose photos.json saves go through a fresh writer().
  void restart() {
    start(photos::RecordMap{});
    writer_ = std::make_unique<ScriptedDataFileWriter>();
    index().writer = writer_.get();
  }

  photos::PhotoIndex& index() { return h->state().api.photos.index; }

  // An upload of one small original, answered on another thread.
  std::future<HttpResult> upload(int n) {
    return std::async(std::launch::async, [this, n] {
      return post("put?id=" + id_of(n) + "&ext=jpg&last=1", "photo " + std::to_string(n));
    });
  }

  // Blocks until `count` changes wait for the save after the running one.
  void wait_for_queued(size_t count) {
    std::unique_lock lock(index().mutex);
    index().commits.wait_for_queued(lock, count);
  }

  // The ids a save wrote.
  static std::set<std::string> ids_in(const ScriptedDataFileWriter::Save& save) {
    std::set<std::string> ids;
    const auto records = photos::parse_index_text(save.bytes);
    EXPECT_TRUE(records) << save.bytes;
    if (records) {
      for (const auto& [id, record] : *records) ids.insert(id);
    }
    return ids;
  }

  ScriptedDataFileWriter& writer() { return *writer_; }

  std::unique_ptr<ScriptedDataFileWriter> writer_;
};

constexpr int kQueued = 6;

TEST_F(IndexCommitTest, ChangesThatArriveDuringASaveShareTheNextOne) {
  writer().hold_next_save();
  auto first = upload(0);
  writer().wait_until_held();
  std::vector<std::future<HttpResult>> queued;
  for (int n = 1; n <= kQueued; ++n) queued.push_back(upload(n));
  wait_for_queued(kQueued);
  writer().release();

  EXPECT_EQ(first.get().status, 200);
  for (auto& reply : queued) EXPECT_EQ(reply.get().status, 200);
  const auto saves = writer().saves();
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(ids_in(saves[0]), std::set<std::string>{id_of(0)});
  std::set<std::string> all;
  for (int n = 0; n <= kQueued; ++n) all.insert(id_of(n));
  EXPECT_EQ(ids_in(saves[1]), all);
  // The file holds the index's own text, byte for byte.
  std::lock_guard lock(index().mutex);
  EXPECT_EQ(*read_file(h->data_dir() / "photos.json"), photos::index_text(index().records));
}

TEST_F(IndexCommitTest, AFailedSaveFailsExactlyTheChangesItCoveredAndKeepsThem) {
  struct Case {
    int errno_value;
    long status;
    std::string body;
  };
  const Case cases[] = {{ENOSPC, 507, R"({"error":"disk_full"})"}, {EIO, 500, R"({"error":"io"})"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errno_value);
    restart();
    // The first save, of upload 0, is held while more uploads queue.
    writer().hold_next_save();
    auto first = upload(0);
    writer().wait_until_held();
    std::vector<std::future<HttpResult>> covered;
    for (int n = 1; n <= kQueued; ++n) covered.push_back(upload(n));
    wait_for_queued(kQueued);
    // Their shared save is held too, and fails once let go; an upload that
    // arrives while it runs is not covered by it.
    writer().hold_next_save();
    writer().fail_saves(c.errno_value);
    writer().release();
    EXPECT_EQ(first.get().status, 200);
    writer().wait_until_held();
    writer().heal();
    auto later = upload(kQueued + 1);
    wait_for_queued(1);
    writer().release();

    for (auto& reply : covered) {
      const HttpResult result = reply.get();
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(result.body, c.body);
    }
    EXPECT_EQ(later.get().status, 200);
    const auto saves = writer().saves();
    ASSERT_EQ(saves.size(), 3u);
    EXPECT_TRUE(saves[1].failed);
    EXPECT_FALSE(saves[2].failed);
    // The failed changes stayed in memory and reached the file with the
    // next save.
    const auto saved = saved_index();
    for (int n = 0; n <= kQueued + 1; ++n) EXPECT_TRUE(saved.contains(id_of(n))) << n;
  }
}

// Every change through the index, one after another, leaves photos.json
// byte for byte the text of a map that took the same changes directly.
TEST(IndexText, KeptTextsMatchTheWholeTextAfterEveryChange) {
  TempDir dir;
  photos::PhotoIndex index(own_data_files());
  index.file = dir / "photos.json";
  photos::RecordMap model;
  for (int n = 0; n < 20; ++n) {
    model[id_of(n * 7)] = photos::Record{"/Ảnh/" + std::to_string(n) + ".jpg", n % 2 == 0, "tên \"" + std::to_string(n) + "\"\t",
                                         static_cast<uint64_t>(n), -n};
  }
  index.records = model;
  std::mt19937 rng(29);
  for (int step = 0; step < 200; ++step) {
    SCOPED_TRACE(step);
    const int changes = 1 + static_cast<int>(rng() % 3);
    auto saved = photos::change_index(index, [&](photos::IndexEdit& edit) {
      for (int i = 0; i < changes; ++i) {
        const std::string id = id_of(static_cast<int>(rng() % 200));
        if (rng() % 3 == 0) {
          const auto removed = edit.erase(id);
          EXPECT_EQ(removed.has_value(), model.erase(id) == 1);
        } else {
          const photos::Record record{"/u/" + std::to_string(rng()) + "\\x.jpg", rng() % 2 == 0, "\x01" + id,
                                      rng(), static_cast<int64_t>(rng()) - 1000};
          edit.put(id, record);
          model[id] = record;
        }
      }
    });
    ASSERT_TRUE(saved);
    ASSERT_EQ(*read_file(index.file), photos::index_text(model));
  }
}

}  // namespace
}  // namespace velumora::test
