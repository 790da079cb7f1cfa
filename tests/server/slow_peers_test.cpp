// Slow, idle and hostile local peers against the real server: deadlines on
// heads, pace on bodies and answers, room made at the connection cap, and
// refusals that never hold up the gate. The limit under test is shortened
// so that each case runs in about a second; every other limit is far
// longer than the test (patient_server_limits), so that only the rule under
// test can end a connection. A case checks that the connection ended,
// within a give-up that only a failing case reaches, never how soon.
#include <poll.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "server/http_server.h"
#include "support/eventually.h"
#include "support/harness.h"
#include "support/http_client.h"

namespace velumora::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// True once the server closed `fd` (reads end of file or a reset).
bool peer_closed(int fd, std::chrono::milliseconds wait) {
  pollfd pfd{fd, POLLIN, 0};
  if (::poll(&pfd, 1, static_cast<int>(wait.count())) <= 0) return false;
  char byte;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

struct Trickled {
  bool closed = false;  // by the server, before the give-up
  std::chrono::milliseconds lasted{};
};

// Sends `head` one byte every `gap` until the server closes the connection
// or kGiveUp passes; answers how long the server let it go on.
Trickled trickle_until_closed(RawConnection& c, std::string_view head, std::chrono::milliseconds gap) {
  Trickled out;
  const auto start = Clock::now();
  for (size_t i = 0; Clock::now() - start < kGiveUp; i = (i + 1) % head.size()) {
    if (!c.send(head.substr(i, 1)) || peer_closed(c.fd(), gap)) {
      out.closed = true;
      break;
    }
  }
  out.lasted = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  return out;
}

// A peer sending a byte every 30 ms is never idle for its 600 s: only the
// deadline on the whole head can end it.
TEST(SlowPeers, AHeadMustArriveWholeWithinItsDeadline) {
  HarnessOptions options;
  options.limits = patient_server_limits();
  options.limits.head_timeout = 300ms;
  Harness h(options);
  RawConnection trickling(h.port());
  const Trickled trickled = trickle_until_closed(trickling, "GET /album HTTP/1.1\r\nX-Slow: aaaaaaaaaaaaaaaaaaaaaaa", 30ms);
  EXPECT_TRUE(trickled.closed) << "still open after " << trickled.lasted.count() << " ms";
  EXPECT_GE(trickled.lasted, 250ms);
  EXPECT_EQ(h.get("/album").status, 200);
}

TEST(SlowPeers, AtTheCapTheIdlestConnectionMakesRoom) {
  HarnessOptions options;
  options.limits = patient_server_limits();
  options.limits.max_connections = 4;
  Harness h(options);
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (size_t i = 0; i < 4; ++i) {
    silent.push_back(std::make_unique<RawConnection>(h.port()));
    // Taken up (and idle since then) in this order.
    ASSERT_TRUE(eventually([&] { return h.server().idle_connections() == i + 1; }));
  }
  // The newest is mid-head, which counts as idle too.
  ASSERT_TRUE(silent[3]->send("GET /album HT"));
  EXPECT_EQ(h.get("/album").status, 200);
  EXPECT_TRUE(peer_closed(silent[0]->fd(), kGiveUp));
  EXPECT_FALSE(peer_closed(silent[3]->fd(), 50ms));
}

TEST(SlowPeers, ARequestInProgressIsNeverEvicted) {
  HarnessOptions options;
  options.limits = patient_server_limits();
  options.limits.max_connections = 1;
  Harness h(options);
  // A cookie-holding peer whose body is on its way holds the only place.
  RawConnection busy(h.port());
  ASSERT_TRUE(busy.send("POST /__desktop/settings HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) +
                        "\r\nCookie: " + h.session_cookie() + "\r\nContent-Length: 10\r\n\r\n{"));
  ASSERT_TRUE(eventually([&] { return h.slots().in_flight() == 1; }));  // its request is in progress
  std::atomic<bool> answered{false};
  std::thread late([&] { answered = h.get("/album").status == 200; });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(answered.load());
  EXPECT_FALSE(peer_closed(busy.fd(), 10ms));
  ASSERT_TRUE(busy.send("\"a\":1}    "));
  EXPECT_NE(busy.read_response().find("HTTP/1.1"), std::string::npos);
  busy.send("");
  ::shutdown(busy.fd(), SHUT_RDWR);
  late.join();
  EXPECT_TRUE(answered.load());
}

// The refusals' sends never end on their own (the limits are patient), so a
// gate that waited on one of these peers would hold the window's requests
// for good: they would time out instead of being answered.
TEST(SlowPeers, PeersThatNeverReadTheirRefusalsDoNotSlowTheWindow) {
  HarnessOptions options;
  options.limits = patient_server_limits();
  Harness h(options);
  std::atomic<bool> stop{false};
  std::atomic<bool> filled[8] = {};
  std::vector<std::unique_ptr<RawConnection>> peers;
  std::vector<std::thread> senders;
  std::string burst;
  for (int j = 0; j < 500; ++j) burst += "GET / HTTP/1.1\r\n\r\n";
  for (int i = 0; i < 8; ++i) {
    peers.push_back(std::make_unique<RawConnection>(h.port()));
    senders.emplace_back([&, i, c = peers.back().get()] { c->flood(burst, stop, filled[i]); });
  }
  // Their sockets fill with unread refusals.
  ASSERT_TRUE(eventually([&] { return std::all_of(std::begin(filled), std::end(filled), [](auto& f) { return f.load(); }); }));
  for (int i = 0; i < 10; ++i) {
    const auto result = h.get("/album");
    EXPECT_EQ(result.status, 200) << result.error;
  }
  stop = true;
  for (auto& p : peers) ::shutdown(p->fd(), SHUT_RDWR);
  for (auto& s : senders) s.join();
}

// The bare server, one thread per request, for the pace of bodies and
// answers.
class PacedServer {
 public:
  PacedServer(std::function<void(server::Request&)> handler, server::ServerLimits limits)
      : handler_(std::move(handler)), server_(std::move(server::HttpServer::bind("127.0.0.1", 0, limits)).value()) {
    loop_ = std::thread([this] {
      while (auto request = server_->next()) {
        workers_.emplace_back([this, r = std::move(*request)]() mutable { handler_(r); });
      }
    });
  }
  ~PacedServer() {
    server_->shutdown();
    loop_.join();
    for (auto& w : workers_) w.join();
  }
  uint16_t port() const { return server_->port(); }

 private:
  std::function<void(server::Request&)> handler_;
  std::shared_ptr<server::HttpServer> server_;
  std::vector<std::thread> workers_;
  std::thread loop_;
};

struct BodyOutcome {
  std::atomic<bool> done{false};
  std::atomic<bool> failed{false};
  std::atomic<long> after_ms{0};
};

void read_body_into(server::Request& r, BodyOutcome& out) {
  const auto start = Clock::now();
  char buffer[256];
  for (;;) {
    auto n = r.body().read(buffer);
    if (!n) {
      out.failed = true;
      break;
    }
    if (*n == 0) break;
  }
  out.after_ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  out.done = true;
  (void)r.respond(server::Response{});
}

TEST(SlowPeers, ABodyIsCutWhenItStallsOrCrawls) {
  struct Case {
    const char* name;
    std::chrono::milliseconds gap;  // between body bytes; 0: stop after the first bytes
    server::ServerLimits limits;
  };
  // Each case shortens only the rule that must end it: a stall ends by the
  // progress deadline, a crawl (a byte every 60 ms, making progress) by the
  // rate over its window.
  server::ServerLimits stall_limits = patient_server_limits();
  stall_limits.progress_timeout = 300ms;
  server::ServerLimits crawl_limits = patient_server_limits();
  crawl_limits.rate_window = 600ms;
  const Case cases[] = {{"stalled", 0ms, stall_limits}, {"crawling", 60ms, crawl_limits}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BodyOutcome outcome;
    PacedServer server([&](server::Request& r) { read_body_into(r, outcome); }, c.limits);
    RawConnection peer(server.port());
    ASSERT_TRUE(peer.send("POST /x HTTP/1.1\r\nHost: a\r\nContent-Length: 100000\r\n\r\nabc"));
    const auto start = Clock::now();
    while (!outcome.done && Clock::now() - start < kGiveUp) {
      if (c.gap > 0ms) (void)peer.send("d");
      std::this_thread::sleep_for(c.gap > 0ms ? c.gap : 20ms);
    }
    EXPECT_TRUE(outcome.done.load());
    EXPECT_TRUE(outcome.failed.load());
    EXPECT_GE(outcome.after_ms.load(), 250);
  }
}

// A body source slower than any peer: each piece takes longer than the
// progress deadline, and all of them far less than the rate asks over the
// window. It is our own time, never counted.
class SlowSource final : public server::BodyStream {
 public:
  Result<size_t> read(std::span<char> out) override {
    if (pieces_ == 4) return size_t{0};
    ++pieces_;
    std::this_thread::sleep_for(400ms);
    const size_t n = std::min<size_t>(out.size(), 10);
    std::fill_n(out.data(), n, 'x');
    return n;
  }

 private:
  int pieces_ = 0;
};

TEST(SlowPeers, AnAnswerIsCutOnlyForThePeersOwnSlowness) {
  struct Outcome {
    std::atomic<bool> done{false};
    std::atomic<bool> sent{false};
  };
  Outcome slow_source;
  Outcome deaf_peer;
  server::ServerLimits limits = patient_server_limits();
  limits.progress_timeout = 300ms;
  limits.rate_window = 600ms;
  PacedServer server(
      [&](server::Request& r) {
        server::Response response;
        Outcome& outcome = r.target() == "/huge" ? deaf_peer : slow_source;
        if (r.target() == "/huge") {
          response.body.assign(64 << 20, 'x');
        } else {
          response.stream = std::make_unique<SlowSource>();
          response.stream_length = 40;
        }
        outcome.sent = r.respond(std::move(response)).ok();
        outcome.done = true;
      },
      limits);

  // Our own source takes 1.6 s, each piece past the progress deadline: the
  // peer that reads at once gets everything.
  const auto slow = http_get(server.port(), "/slow");
  EXPECT_EQ(slow.body, std::string(40, 'x'));
  ASSERT_TRUE(eventually([&] { return slow_source.done.load(); }));
  EXPECT_TRUE(slow_source.sent.load());

  // A peer that never reads loses its connection: nothing else could end
  // the answer before the give-up.
  RawConnection deaf(server.port());
  ASSERT_TRUE(deaf.send("GET /huge HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_TRUE(eventually([&] { return deaf_peer.done.load(); }));
  EXPECT_FALSE(deaf_peer.sent.load());
}

}  // namespace
}  // namespace velumora::test
