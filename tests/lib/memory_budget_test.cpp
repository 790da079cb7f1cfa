// The program's memory budget through the real server, with a small budget
// injected: requests beyond it wait and are let in in arrival order, one
// that cannot have its bytes in time is answered busy and changes nothing
// (on the harness's clock), and one larger than the whole budget runs once
// it is alone.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "export/band.h"
#include "export/color_table.h"
#include "export/export_client.h"
#include "export/registry.h"
#include "memory/budget.h"
#include "photos/jpeg_fixture.h"
#include "photos/photo_fixture.h"
#include "photos/prefetch.h"

namespace velumora::test {
namespace {

using namespace std::chrono_literals;

constexpr uint64_t MiB = uint64_t{1} << 20;
constexpr auto kGiveUp = 30000ms;

// A file of `size` bytes that takes no room on disk (all zero).
void make_sparse(const std::filesystem::path& path, uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

// The body bytes of one response read off a raw connection, not kept.
uint64_t drain_response(RawConnection& raw) {
  std::string buffer(1 << 20, '\0');
  std::string head;
  uint64_t length = 0;
  uint64_t body = 0;
  bool in_body = false;
  while (!in_body || body < length) {
    pollfd pfd{raw.fd(), POLLIN, 0};
    if (::poll(&pfd, 1, 30000) <= 0) break;
    const ssize_t n = ::recv(raw.fd(), buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    if (in_body) {
      body += static_cast<uint64_t>(n);
      continue;
    }
    head.append(buffer.data(), static_cast<size_t>(n));
    const size_t end = head.find("\r\n\r\n");
    if (end == std::string::npos) continue;
    const size_t at = head.find("Content-Length: ");
    if (at != std::string::npos) length = std::stoull(head.substr(at + 16));
    body = head.size() - end - 4;
    in_body = true;
  }
  return body;
}

std::string jpeg_of(uint32_t width, uint32_t height) {
  JpegFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.sample = [](uint32_t x, uint32_t y) { return test_pattern(x, y, 3); };
  return make_jpeg(fixture);
}

std::string some_id(char digit) { return "p_" + std::string(24, digit); }

// Limits under which a peer that does not read keeps its answer (and the
// answer's memory) for the whole test.
server::ServerLimits patient_limits() {
  server::ServerLimits limits;
  limits.progress_timeout = 300s;
  limits.rate_window = 300s;
  return limits;
}

class MemoryBudgetRoutes : public PhotoTest {
 protected:
  memory::MemoryBudget& budget() { return *h->state().api.memory; }

  // Runs `request` on a thread while the whole budget is held, lets the
  // clock pass the budget's time-out once it waits, and answers its result.
  HttpResult answered_while_full(const std::function<HttpResult()>& request) {
    auto held = budget().take(budget().capacity());
    EXPECT_TRUE(held.ok());
    HttpResult result;
    std::thread waiting([&] { result = request(); });
    EXPECT_TRUE(budget().wait_for_waiters(1, kGiveUp));
    h->clock().advance(memory::kBudgetWait - 1s);
    budget().wake_waiters();
    EXPECT_EQ(budget().waiting(), 1u);  // not yet
    h->clock().advance(1s);
    budget().wake_waiters();
    waiting.join();
    return result;
  }
};

TEST_F(MemoryBudgetRoutes, OriginalsBeyondTheBudgetWaitAndAreLetInInArrivalOrder) {
  const std::pair<std::string, uint64_t> files[] = {{"a", 60 * MiB}, {"b", 70 * MiB}, {"c", 20 * MiB}};
  photos::RecordMap records;
  for (const auto& [name, size] : files) {
    make_sparse(user / name, size);
    records[some_id(name[0] == 'a' ? '1' : name[0] == 'b' ? '2' : '3')] =
        photos::Record{(user / name).string(), false, name, size, mtime_of(user / name)};
  }
  HarnessOptions options;
  options.memory_budget = 100 * MiB;
  options.limits = patient_limits();
  start(records, std::move(options));

  // Every original waits while the budget is full; they queue in the order sent.
  auto held = budget().take(budget().capacity());
  ASSERT_TRUE(held.ok());
  std::vector<std::unique_ptr<RawConnection>> peers;
  for (char digit : {'1', '2', '3'}) {
    peers.push_back(std::make_unique<RawConnection>(h->port()));
    ASSERT_TRUE(peers.back()->send("GET /__desktop/photos/file?id=" + some_id(digit) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                   std::to_string(h->port()) + "\r\nCookie: " + h->session_cookie() + "\r\n\r\n"));
    ASSERT_TRUE(budget().wait_for_waiters(peers.size(), kGiveUp));
  }
  held->release();
  // a (60) is in and holds its bytes while its peer does not read; c (20)
  // would fit beside it but stays behind b (70), which does not.
  ASSERT_TRUE(budget().wait_until([](uint64_t in_use, size_t waiting) { return in_use == 60 * MiB && waiting == 2; },
                                  kGiveUp));
  EXPECT_EQ(drain_response(*peers[0]), 60 * MiB);
  ASSERT_TRUE(budget().wait_until([](uint64_t in_use, size_t waiting) { return in_use == 90 * MiB && waiting == 0; },
                                  kGiveUp));
  EXPECT_EQ(drain_response(*peers[1]), 70 * MiB);
  EXPECT_EQ(drain_response(*peers[2]), 20 * MiB);
  EXPECT_TRUE(budget().wait_until([](uint64_t in_use, size_t) { return in_use == 0; }, kGiveUp));
}

// An identity table for U8 input.
std::string identity_u8_body() {
  std::string body(exporting::color_body_length(exporting::ColorInput::kU8, 8), '\0');
  const double matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(body.data(), matrix, sizeof matrix);
  return body;
}

TEST_F(MemoryBudgetRoutes, ARequestThatCannotHaveItsBytesInTimeIsBusyAndChangesNothing) {
  const auto [photo, record] = link_record("p.jpg", jpeg_of(64, 48));
  make_sparse(user / "big.bin", 2 * MiB);
  const std::string big = some_id('b');
  HarnessOptions options;
  options.memory_budget = 4 * MiB;
  start(photos::RecordMap{{photo, record},
                          {big, photos::Record{(user / "big.bin").string(), false, "big.bin", 2 * MiB, 0}}},
        std::move(options));
  ExportClient client(*h);
  const std::string job = client.open(R"({"kind":"tiff","bits":8,"compression":"none","rowsPerStrip":16,"width":256,"height":256})");
  ASSERT_EQ(client.post("color", "job=" + job + "&input=u8&bits=8&same=1", identity_u8_body()).body, kOk);
  const std::string pixels(256 * 64 * 4, '\x40');
  const auto band = [&] { return client.post("band", "job=" + job + "&seq=0&y=0&rows=64", pixels); };
  // 2 MiB of ids and white space: more than a small body.
  std::string ids = R"({"ids":[")" + photo + "\"]}";
  ids.resize(2 * MiB, ' ');
  const auto prefetch = [&] { return post("prefetch", ids); };
  const auto original = [&] { return h->get("/__desktop/photos/file?id=" + big); };
  const auto preview = [&] { return h->get("/__desktop/photos/decoded?id=" + photo + "&w=32&h=24"); };

  struct Case {
    const char* name;
    std::function<HttpResult()> request;
    std::function<void()> unchanged;
  };
  const Case cases[] = {
      {"band", band,
       [&] {
         auto found = exporting::lookup_job(h->state().api.exports, job);
         ASSERT_TRUE(found.ok());
         std::lock_guard lock((*found)->mutex);
         EXPECT_EQ((*found)->next_seq, 0u);
         EXPECT_TRUE((*found)->chunks.empty());
         EXPECT_FALSE((*found)->stored_error.has_value());
       }},
      {"prefetch", prefetch,
       [&] {
         auto& state = *h->state().api.photos.prefetch.state();
         std::lock_guard lock(state.mutex);
         EXPECT_TRUE(state.items.empty());
       }},
      {"original", original, [] {}},
      {"preview", preview, [] {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HttpResult busy = answered_while_full(c.request);
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.body, R"({"error":"busy"})");
    c.unchanged();
    // With room again, the same request goes through.
    EXPECT_EQ(c.request().status, 200);
    // Its answer's bytes go once it is sent (a band leaves spare buffers).
    h->state().api.exports.band_spares.release_all();
    EXPECT_TRUE(budget().wait_until([](uint64_t in_use, size_t) { return in_use == 0; }, kGiveUp));
  }
  ASSERT_EQ(client.finish(job).status, 200);
  EXPECT_EQ(client.read(job).body.size(), 256u * 64 * 3);
}

TEST_F(MemoryBudgetRoutes, ARequestWhosePeerLeftGivesUpItsPlaceInLine) {
  const auto [photo, record] = link_record("p.jpg", jpeg_of(64, 48));
  HarnessOptions options;
  options.memory_budget = 1 * MiB;
  start(photos::RecordMap{{photo, record}}, std::move(options));
  auto held = budget().take(budget().capacity());
  ASSERT_TRUE(held.ok());
  {
    RawConnection raw(h->port());
    ASSERT_TRUE(raw.send("GET /__desktop/photos/decoded?id=" + photo + "&w=32&h=24 HTTP/1.1\r\nHost: 127.0.0.1:" +
                         std::to_string(h->port()) + "\r\nCookie: " + h->session_cookie() + "\r\n\r\n"));
    ASSERT_TRUE(budget().wait_for_waiters(1, kGiveUp));
  }  // the peer goes away; the clock never moves
  EXPECT_TRUE(budget().wait_until([](uint64_t, size_t waiting) { return waiting == 0; }, kGiveUp));
  EXPECT_EQ(budget().in_use(), budget().capacity());
}

TEST_F(MemoryBudgetRoutes, ARequestLargerThanTheWholeBudgetRunsWhenAlone) {
  const auto [photo, record] = link_record("p.jpg", jpeg_of(640, 480));
  make_sparse(user / "big.bin", 3 * MiB);
  const std::string big = some_id('b');
  HarnessOptions options;
  options.memory_budget = 1 * MiB;
  start(photos::RecordMap{{photo, record},
                          {big, photos::Record{(user / "big.bin").string(), false, "big.bin", 3 * MiB, 0}}},
        std::move(options));

  const HttpResult file = h->get("/__desktop/photos/file?id=" + big);
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body.size(), 3 * MiB);
  const HttpResult preview = h->get("/__desktop/photos/decoded?id=" + photo + "&w=1280&h=960");
  EXPECT_EQ(preview.status, 200);
  EXPECT_EQ(preview.body.size(), 1280u * 960 * 4);

  ExportClient client(*h);
  const std::string job = client.open(R"({"kind":"jpeg","quality":0.9,"width":1024,"height":512})");
  ASSERT_EQ(client.post("color", "job=" + job + "&input=u8&bits=8&same=1", identity_u8_body()).body, kOk);
  const HttpResult band = client.post("band", "job=" + job + "&seq=0&y=0&rows=512", std::string(1024 * 512 * 4, 'x'));
  EXPECT_EQ(band.status, 200) << band.body;
  EXPECT_GT(budget().high_water(), budget().capacity());  // each ran alone, over the budget
  // Nothing is kept over the budget once they are done: no spare band.
  EXPECT_TRUE(budget().wait_until([](uint64_t in_use, size_t) { return in_use == 0; }, kGiveUp));
}

}  // namespace
}  // namespace velumora::test
