/*
 * Tests the gate that stands before the local server, each through a fresh Harness that serves on
 * its own port with its own launch token. The gate admits only a request whose Host, Origin,
 * Sec-Fetch-Site and session cookie all match the program's WebView. It trades a launch visit for
 * that cookie. It admits requests through a fixed number of slots, in arrival order. It must
 * answer its own refusals without waiting on slow peers.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/accept_loop.h"
#include "support/eventually.h"
#include "support/harness.h"

namespace velumora::test {
namespace {

// An admitted request to an unknown desktop route is answered by the
// dispatcher with 404 JSON; a refused one gets the gate's plain 403.
constexpr std::string_view kProbe = "/__desktop/probe";

TEST(Gate, LaunchVisitAnswersTheRedirectWithTheSessionCookie) {
  Harness h;
  // The launch path carries the token itself, so no cookie is sent; the answer must set it.
  const auto result = http_get(h.port(), "/__k/" + h.token());
  EXPECT_EQ(result.status, 302);
  EXPECT_EQ(result.body, "");
  EXPECT_EQ(result.header("Location"), "/album");
  // The cookie name holds the port, so port 8123 gives vmd_8123. The refusal case for vmd_1 below
  // depends on that.
  EXPECT_EQ(result.header("Set-Cookie"),
            "vmd_" + std::to_string(h.port()) + "=" + h.token() + "; Path=/; HttpOnly; SameSite=Strict");
  EXPECT_EQ(result.header("Cache-Control"), "no-store");
  // Header order counts too: the first three headers must come in exactly this order.
  const auto names = result.header_names();
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 3),
            (std::vector<std::string>{"Location", "Set-Cookie", "Cache-Control"}));
}

TEST(Gate, TheWindowOpensAtTheLaunchAddress) {
  Harness h;
  const auto windows = h.shell().windows();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0].label, "main");
  EXPECT_EQ(windows[0].url, "http://127.0.0.1:" + std::to_string(h.port()) + "/__k/" + h.token());
  // A token is 48 characters, lowercase hex only.
  EXPECT_EQ(h.token().size(), 48u);
  EXPECT_EQ(h.token().find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(Gate, RefusesEverythingButTheProgramsOwnWebView) {
  Harness h;
  const std::string host = "127.0.0.1:" + std::to_string(h.port());
  const std::string cookie = "Cookie: " + h.session_cookie();
  // Another port one above the harness's, wrapping at 65535 to 1 so the value stays a valid port.
  const std::string other_port = "127.0.0.1:" + std::to_string(h.port() == 65535 ? 1 : h.port() + 1);
  struct Case {
    std::string name;
    std::string target;
    std::vector<std::string> headers;
    long status;
  };
  const std::vector<Case> cases = {
      {"admitted", std::string(kProbe), {cookie}, 404},
      {"localhost host", std::string(kProbe), {cookie, "Host: localhost:" + std::to_string(h.port())}, 403},
      {"ipv6 host", std::string(kProbe), {cookie, "Host: [::1]:" + std::to_string(h.port())}, 403},
      {"other port", std::string(kProbe), {cookie, "Host: " + other_port}, 403},
      {"no host", std::string(kProbe), {cookie, "Host:"}, 403},
      {"own origin", std::string(kProbe), {cookie, "Origin: http://" + host}, 404},
      {"localhost origin", std::string(kProbe), {cookie, "Origin: http://localhost:" + std::to_string(h.port())}, 403},
      {"null origin", std::string(kProbe), {cookie, "Origin: null"}, 403},
      {"fetch site none", std::string(kProbe), {cookie, "Sec-Fetch-Site: none"}, 404},
      {"fetch site same-origin", std::string(kProbe), {cookie, "Sec-Fetch-Site: same-origin"}, 404},
      {"fetch site same-site", std::string(kProbe), {cookie, "Sec-Fetch-Site: same-site"}, 403},
      {"fetch site capitalised", std::string(kProbe), {cookie, "Sec-Fetch-Site: Same-Origin"}, 403},
      {"no cookie", std::string(kProbe), {}, 403},
      {"another cookie first", std::string(kProbe), {"Cookie: a=b; " + h.session_cookie() + "; c=d"}, 404},
      {"blanks around the piece", std::string(kProbe), {"Cookie: x=1;   " + h.session_cookie() + "  "}, 404},
      {"blank before =", std::string(kProbe),
       {"Cookie: " + lib::session_cookie_name(h.port()) + " =" + h.token()}, 403},
      {"cookie of another port", std::string(kProbe), {"Cookie: vmd_1=" + h.token()}, 403},
      {"piece without =", std::string(kProbe), {"Cookie: junk; " + h.session_cookie()}, 404},
      {"wrong token", std::string(kProbe), {"Cookie: " + lib::session_cookie_name(h.port()) + "=" + std::string(48, 'a')}, 403},
      {"launch with query", "/__k/" + h.token() + "?x=1", {}, 403},
      {"launch with slash", "/__k/" + h.token() + "/", {}, 403},
      {"launch with wrong token", "/__k/" + std::string(48, '0'), {cookie}, 403},
      {"launch from a foreign site", "/__k/" + h.token(), {"Sec-Fetch-Site: cross-site"}, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = http_request(h.port(), HttpRequest{"GET", c.target, c.headers, std::nullopt});
    EXPECT_EQ(result.status, c.status);
    // Every refusal has one shape, whatever the reason: plain text "403", not cached, and never a
    // cookie.
    if (c.status == 403) {
      EXPECT_EQ(result.body, "403");
      EXPECT_EQ(result.header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(result.header("Cache-Control"), "no-store");
      EXPECT_FALSE(result.header("Set-Cookie").has_value());
    }
  }
}

TEST(Gate, ReadsOnlyTheFirstCookieHeader) {
  Harness h;
  // Both orders are sent, so the outcome depends on header position and not on which cookies are
  // present: session first gives 404, the other first gives 403.
  for (bool session_first : {true, false}) {
    SCOPED_TRACE(session_first);
    RawConnection raw(h.port());
    const std::string session = "Cookie: " + h.session_cookie() + "\r\n";
    const std::string other = "Cookie: a=b\r\n";
    // The headers are written raw, so both Cookie lines reach the server as separate headers.
    raw.send("GET /__desktop/probe HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) + "\r\n" +
             (session_first ? session + other : other + session) + "\r\n");
    const std::string response = raw.read_response();
    EXPECT_TRUE(response.starts_with(session_first ? "HTTP/1.1 404" : "HTTP/1.1 403")) << response;
  }
}

TEST(Gate, The97thRequestWaitsForAFreeSlot) {
  Harness h;
  // Hold all 96 slots as if 96 requests were in flight.
  for (size_t i = 0; i < lib::kMaxRequestsInFlight; ++i) h.slots().acquire();
  // Zero means not yet answered, since a real answer always has a status.
  std::atomic<long> status = 0;
  std::thread client([&] { status = h.get(std::string(kProbe)).status; });
  // Refusals wait in the queue behind it too.
  std::atomic<long> refused = 0;
  // The stranger sends no cookie, so it would be refused, yet it must still wait for a slot.
  std::thread stranger([&] { refused = http_get(h.port(), std::string(kProbe)).status; });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // After 300 ms with every slot held, the admitted client still has no answer.
  EXPECT_EQ(status.load(), 0);
  // Freeing one slot lets the client and then the stranger through it in turn.
  h.slots().release_acquired();
  client.join();
  stranger.join();
  EXPECT_EQ(status.load(), 404);
  EXPECT_EQ(refused.load(), 403);
  // The loop starts at 1 because one held slot was already released above.
  for (size_t i = 1; i < lib::kMaxRequestsInFlight; ++i) h.slots().release_acquired();
  // Waits until no request thread still holds a slot before the harness is torn down.
  h.slots().wait_idle();
}

TEST(Gate, WaitingRequestsAreAdmittedInArrivalOrder) {
  Harness h;
  for (size_t i = 0; i < lib::kMaxRequestsInFlight; ++i) h.slots().acquire();
  // Requests whose bodies are held back queue at the gate, well apart. Once
  // admitted, each holds the one free slot until its body comes, so only the
  // request the gate admitted can answer.
  constexpr size_t kWaiting = 5;
  // An empty id list, sent only after the request has been admitted.
  const std::string body = R"({"ids":[]})";
  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (size_t i = 0; i < kWaiting; ++i) {
    waiting.push_back(std::make_unique<RawConnection>(h.port()));
    ASSERT_TRUE(waiting.back()->send("POST /__desktop/photos/status HTTP/1.1\r\nHost: 127.0.0.1:" +
                                     std::to_string(h.port()) + "\r\nCookie: " + h.session_cookie() +
                                     "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n"));
    // Queued before the next is sent.
    ASSERT_TRUE(eventually([&] { return h.server().requests_received() == i + 1; }));
  }
  // One slot opens. The five requests must pass it one by one, in the order they were queued.
  h.slots().release_acquired();
  for (size_t i = 0; i < kWaiting; ++i) {
    SCOPED_TRACE(i);
    // Only the i-th request is sent its body. If the gate had admitted another, that one would
    // hold the slot and this read would get no answer.
    ASSERT_TRUE(waiting[i]->send(body));
    EXPECT_TRUE(waiting[i]->read_response().starts_with("HTTP/1.1 200"));
  }
  for (size_t i = 1; i < lib::kMaxRequestsInFlight; ++i) h.slots().release_acquired();
  h.slots().wait_idle();
}

TEST(Gate, APeerThatNeverReadsItsRefusalsDoesNotStallTheGate) {
  Harness h;
  RawConnection stalled(h.port());
  // Pipelined requests without Host, each refused by the gate itself; the
  // peer reads none of the answers, so the gate's sends fill its buffers.
  // The harness's limits never end those sends: a gate that waited on them
  // would never answer the probe.
  std::atomic<bool> stop{false};
  std::atomic<bool> filled{false};
  std::string burst;
  // 1000 requests of 18 bytes each, 18000 bytes in one burst, and none carries a Host.
  for (int i = 0; i < 1000; ++i) burst += "GET / HTTP/1.1\r\n\r\n";
  // The burst goes from its own thread, so the probe is sent only once the sender reports its
  // buffers filled.
  std::thread sender([&] { stalled.flood(burst, stop, filled); });
  ASSERT_TRUE(eventually([&] { return filled.load(); }));
  EXPECT_EQ(h.get(std::string(kProbe)).status, 404);  // the client gives up after 30 s
  stop = true;
  ::shutdown(stalled.fd(), SHUT_RDWR);
  sender.join();
}

TEST(Gate, RequestThreadsGiveTheirSlotsBack) {
  Harness h;
  std::vector<std::thread> clients;
  // 150 clients at once is more than the 96 slots, so some must queue, and every one must still be
  // answered.
  for (int i = 0; i < 150; ++i) clients.emplace_back([&] { EXPECT_EQ(h.get(std::string(kProbe)).status, 404); });
  for (auto& c : clients) c.join();
  h.slots().wait_idle();
  // Once idle, no slot is left taken by any of the 150 request threads.
  EXPECT_EQ(h.slots().in_flight(), 0u);
}

}  // namespace
}  // namespace velumora::test
