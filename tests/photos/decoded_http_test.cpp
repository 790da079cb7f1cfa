// The decoded preview through the program: the router, the photo index,
// the whole-file read under the volume lock and the byte budget, over a
// real loopback connection.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "photos/jpeg_fixture.h"
#include "photos/photo_fixture.h"
#include "photos/prefetch.h"

namespace velumora::test {
namespace {

class DecodedHttpTest : public PhotoTest {};

TEST_F(DecodedHttpTest, ServesRecordsOfTheIndex) {
  JpegFixture fixture;
  fixture.width = 64;
  fixture.height = 48;
  fixture.orientation = 8;
  const std::string jpeg = make_jpeg(fixture);
  const auto [id, record] = link_record("a.jpg", jpeg);
  auto [gone_id, gone] = link_record("gone.jpg", "other bytes");
  std::filesystem::remove(gone.path);
  const std::string huge_id = "p_" + std::string(24, 'e');
  photos::Record huge{(user / "huge.jpg").string(), false, "huge.jpg", (uint64_t{1} << 28) + 1, 0};
  // Damaged: its frame header is whole, but the file ends right after it,
  // so the decoder cannot read the header through to a scan.
  const size_t sof = jpeg.find("\xFF\xC0");
  const size_t sof_length = static_cast<unsigned char>(jpeg[sof + 2]) * 256 + static_cast<unsigned char>(jpeg[sof + 3]);
  auto [cut_id, cut] = link_record("cut.jpg", jpeg.substr(0, sof + 2 + sof_length));
  start(photos::RecordMap{{id, record}, {gone_id, gone}, {huge_id, huge}, {cut_id, cut}});

  const HttpResult ok = h->get("/__desktop/photos/decoded?id=" + id + "&w=24&h=32&space=display-p3");
  ASSERT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.header_names()[0], "Content-Type");
  EXPECT_EQ(ok.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(ok.header("Cache-Control"), "no-store");
  EXPECT_EQ(ok.header("X-Width"), "24");
  EXPECT_EQ(ok.header("X-Height"), "32");
  EXPECT_EQ(ok.body.size(), 24u * 32 * 4);

  struct Case {
    std::string target;
    long status;
    std::string body;
  };
  const Case cases[] = {
      {"/__desktop/photos/decoded?id=" + gone_id + "&w=4&h=4", 404, R"({"error":"missing"})"},
      {"/__desktop/photos/decoded?id=p_" + std::string(24, '0') + "&w=0&h=4", 404, R"({"error":"missing"})"},
      {"/__desktop/photos/decoded?id=" + huge_id + "&w=4&h=4", 415, R"({"error":"unsupported"})"},
      {"/__desktop/photos/decoded?id=" + id + "&w=4", 400, R"({"error":"bad_request"})"},
      {"/__desktop/photos/decoded?id=" + id + "&w=+4&h=4", 200, ""},
      // The decoder's header read comes before the size check.
      {"/__desktop/photos/decoded?id=" + cut_id + "&w=129&h=4", 415, R"({"error":"unsupported"})"},
      {"/__desktop/photos/decoded?id=" + cut_id + "&w=4&h=4", 415, R"({"error":"unsupported"})"},
      {"/__desktop/photos/decoded?id=" + id + "&w=129&h=4", 400, R"({"error":"bad_request"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const HttpResult r = h->get(c.target);
    EXPECT_EQ(r.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body);
    }
  }
  // Any other method falls through to the dispatcher.
  const HttpResult post = h->request(HttpRequest{"POST", "/__desktop/photos/decoded?id=" + id + "&w=4&h=4", {}, ""});
  EXPECT_EQ(post.status, 405);
}

// Bytes the read-ahead holds are decoded without a read of their own: the
// preview comes even after the file was deleted, and only once.
TEST_F(DecodedHttpTest, TakesTheReadAheadsBytesFirst) {
  JpegFixture fixture;
  fixture.width = 32;
  fixture.height = 32;
  const auto [id, record] = link_record("ahead.jpg", make_jpeg(fixture));
  start(photos::RecordMap{{id, record}});
  ASSERT_EQ(post("prefetch", R"({"ids":[")" + id + "\"]}").body, R"({"ok":true,"queued":1})");
  photos::PrefetchState& prefetch = *h->state().api.photos.prefetch.state();
  const auto item_ready = [&] {
    std::lock_guard lock(prefetch.mutex);
    return !prefetch.items.empty() && prefetch.items[0].state == photos::ItemState::kReady;
  };
  for (int i = 0; i < 5000 && !item_ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(item_ready());
  std::filesystem::remove(record.path);

  const HttpResult hit = h->get("/__desktop/photos/decoded?id=" + id + "&w=16&h=16");
  EXPECT_EQ(hit.status, 200) << hit.body;
  EXPECT_EQ(hit.body.size(), 16u * 16 * 4);
  {
    std::lock_guard lock(prefetch.mutex);
    EXPECT_EQ(prefetch.held, 0u);  // the reservation went before the reply
  }
  EXPECT_EQ(h->get("/__desktop/photos/decoded?id=" + id + "&w=16&h=16").body, R"({"error":"missing"})");
}

}  // namespace
}  // namespace velumora::test
