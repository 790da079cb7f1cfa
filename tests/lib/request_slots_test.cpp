// The gate's request slots under peers that hold them for nothing: through
// the real server with a handful of slots and short stall windows. Waits are
// on the events themselves (the slots' counters, answers, closed
// connections), never on time passing.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/harness.h"

namespace velumora::test {
namespace {

using namespace std::chrono_literals;

server::ServerLimits small_limits(size_t slots, std::chrono::milliseconds stall_window) {
  server::ServerLimits limits = patient_server_limits();
  limits.request_slots = slots;
  limits.stall_window = stall_window;
  limits.pressed_stall_window = stall_window;
  return limits;
}

std::unique_ptr<Harness> start(server::ServerLimits limits) {
  HarnessOptions options;
  options.limits = limits;
  return std::make_unique<Harness>(std::move(options));
}

std::string head_of(Harness& h, std::string_view method, std::string_view target, std::optional<uint64_t> length) {
  std::string head = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                     std::to_string(h.port()) + "\r\nCookie: " + h.session_cookie() + "\r\n";
  if (length) head += "Content-Type: application/json\r\nContent-Length: " + std::to_string(*length) + "\r\n";
  return head + "\r\n";
}

// A settings write whose head arrives whole and whose body does not.
std::unique_ptr<RawConnection> held_body(Harness& h) {
  auto raw = std::make_unique<RawConnection>(h.port());
  EXPECT_TRUE(raw->send(head_of(h, "POST", "/__desktop/settings", 65536)));
  return raw;
}

// True when the server closed the connection; never waits.
bool closed_now(int fd) {
  pollfd pfd{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&pfd, 1, 0) <= 0) return false;
  char byte;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN);
}

// A request on a thread of its own, its status read once it is done.
class Pending {
 public:
  Pending(Harness& h, HttpRequest request) : thread_([this, &h, request] { status_ = h.request(request).status; }) {}
  ~Pending() { join(); }
  long status() {
    join();
    return status_;
  }

 private:
  void join() {
    if (thread_.joinable()) thread_.join();
  }
  std::atomic<long> status_{0};
  std::thread thread_;
};

HttpRequest get(std::string target) { return HttpRequest{"GET", std::move(target), {}, std::nullopt}; }

TEST(RequestSlots, AStalledRequestIsCutOnlyWhenAnotherWaits) {
  auto h = start(small_limits(2, 200ms));
  auto first = held_body(*h);
  ASSERT_TRUE(eventually([&] { return h->slots().in_flight() == 1; }));
  // Its peer's stall is counted from when its thread waits on the body,
  // which a busy machine may start late: the second comes once the first
  // is known to be stalled, so the first is the one stalled longest.
  ASSERT_TRUE(eventually([&] { return h->slots().stalled() == 1; }));
  auto second = held_body(*h);
  ASSERT_TRUE(eventually([&] { return h->slots().in_flight() == 2; }));
  // Both are stalled past the window, and nobody waits: both keep their slots.
  ASSERT_TRUE(eventually([&] { return h->slots().stalled() == 2; }));
  EXPECT_EQ(h->slots().cuts(), 0u);
  EXPECT_FALSE(closed_now(first->fd()));
  EXPECT_FALSE(closed_now(second->fd()));

  // A small request waits: the one stalled longest makes room.
  EXPECT_EQ(h->get("/__desktop/settings").status, 200);
  EXPECT_EQ(h->slots().cuts(), 1u);
  EXPECT_TRUE(first->closed_by_peer());
  EXPECT_FALSE(closed_now(second->fd()));
  // One line tells of it, without the query.
  std::ifstream log(h->data_dir() / "shell.log");
  const std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("request cut to free its slot: POST /__desktop/settings, its peer stalled it "), std::string::npos)
      << text;
}

TEST(RequestSlots, BodiesYetToComeNeverTakeTheLastSlots) {
  server::ServerLimits limits = small_limits(3, std::chrono::minutes(10));
  limits.body_wait_slots = 2;
  auto h = start(limits);
  // Three writes whose bodies do not come: two take their share, the third
  // waits for a place in it.
  std::vector<std::unique_ptr<RawConnection>> held;
  for (size_t i = 0; i < 3; ++i) {
    held.push_back(held_body(*h));
    ASSERT_TRUE(eventually([&] { return h->slots().in_flight() + h->slots().waiting() == i + 1; }));
  }
  // A queued request is started by another thread a moment after a slot is
  // free: the settled state is awaited, never read at once. A share that
  // let the third in would never settle so.
  EXPECT_TRUE(eventually([&] { return h->slots().in_flight() == 2 && h->slots().waiting() == 1; }))
      << h->slots().in_flight() << " in flight, " << h->slots().waiting() << " waiting";
  // A request that has arrived passes the one waiting, and finds a slot
  // without cutting anyone (the stall window is far away).
  EXPECT_EQ(h->get("/__desktop/settings").status, 200);
  EXPECT_EQ(h->slots().waiting(), 1u);
  EXPECT_EQ(h->slots().cuts(), 0u);
  // Once the first write's peer goes, the waiting one takes its place.
  held[0].reset();
  EXPECT_TRUE(eventually([&] { return h->slots().waiting() == 0 && h->slots().in_flight() == 2; }));
}

TEST(RequestSlots, LaunchVisitsAndRefusalsAreAnsweredWhileEverySlotIsTaken) {
  auto h = start(small_limits(2, std::chrono::minutes(10)));
  h->slots().acquire();
  h->slots().acquire();
  Pending queued(*h, get("/__desktop/settings"));
  ASSERT_TRUE(eventually([&] { return h->slots().waiting() == 1; }));
  EXPECT_EQ(http_get(h->port(), "/__k/" + h->token()).status, 302);
  EXPECT_EQ(http_get(h->port(), "/__desktop/settings").status, 403);  // no cookie
  EXPECT_EQ(h->slots().waiting(), 1u);
  h->slots().release_acquired();
  EXPECT_EQ(queued.status(), 200);
  h->slots().release_acquired();
}

TEST(RequestSlots, ALongWaitShrinksTheStallWindow) {
  // The window is far away, but once the small request has waited the
  // pressed window, a peer stalled that long makes room for it.
  server::ServerLimits limits = small_limits(1, std::chrono::minutes(10));
  limits.pressed_stall_window = 100ms;
  auto h = start(limits);
  auto stalled = held_body(*h);
  ASSERT_TRUE(eventually([&] { return h->slots().in_flight() == 1; }));
  EXPECT_EQ(h->get("/__desktop/settings").status, 200);
  EXPECT_EQ(h->slots().cuts(), 1u);
  EXPECT_TRUE(stalled->closed_by_peer());
}

TEST(RequestSlots, SlowButRealProgressIsNeverCut) {
  server::ServerLimits limits = small_limits(1, 1000ms);
  limits.stall_bytes = 16;  // per second of waiting; the body below comes at 2000 bytes a second
  auto h = start(limits);
  const std::string body = "{\"general.language\":\"" + std::string(6000, 'x') + "\"}";
  RawConnection writer(h->port());
  ASSERT_TRUE(writer.send(head_of(*h, "POST", "/__desktop/settings", body.size())));
  ASSERT_TRUE(eventually([&] { return h->slots().in_flight() == 1; }));
  Pending waiting(*h, get("/__desktop/settings"));
  ASSERT_TRUE(eventually([&] { return h->slots().waiting() == 1; }));
  // Three seconds of body while another request waits for the one slot.
  for (size_t at = 0; at < body.size(); at += 40) {
    ASSERT_TRUE(writer.send(std::string_view(body).substr(at, 40)));
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(writer.read_response().starts_with("HTTP/1.1 200"));
  EXPECT_EQ(waiting.status(), 200);
  EXPECT_EQ(h->slots().cuts(), 0u);
}

TEST(RequestSlots, ARequestWaitingOnTheProgramIsNeverCut) {
  auto h = start(small_limits(2, 100ms));
  // The oldest request waits on the user's folder dialog.
  h->pickers().hold();
  h->pickers().answer_folder("/tmp");
  Pending picking(*h, HttpRequest{"POST", "/__desktop/folders/pick", {}, std::string("{}")});
  h->pickers().wait_for_dialogs(1);
  auto stalled = held_body(*h);
  ASSERT_TRUE(eventually([&] { return h->slots().in_flight() == 2 && h->slots().stalled() == 1; }));

  // Two small requests in turn need a slot: the stalled peer makes room
  // for the first, and the second waits for it, but the dialog's request,
  // held longest of all, is never taken.
  EXPECT_EQ(h->get("/__desktop/settings").status, 200);
  EXPECT_EQ(h->slots().cuts(), 1u);
  EXPECT_TRUE(stalled->closed_by_peer());
  auto again = held_body(*h);
  ASSERT_TRUE(eventually([&] { return h->slots().in_flight() == 2 && h->slots().stalled() == 1; }));
  EXPECT_EQ(h->get("/__desktop/settings").status, 200);
  EXPECT_EQ(h->slots().cuts(), 2u);

  h->pickers().release();
  EXPECT_EQ(picking.status(), 200);
}

// A socket with a small receive buffer, so that the server's answer stops
// after a little when the peer does not read.
int narrow_connection(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

TEST(RequestSlots, ASmallRequestIsServedWhileEverySlotHoldsASlowPeer) {
  constexpr size_t kSlots = 4;
  auto h = start(small_limits(kSlots, 300ms));
  // An original big enough that no socket buffer holds its answer.
  const std::string id = "p_0123456789abcdef01234567";
  const std::string original(16 << 20, 'o');
  ASSERT_EQ(h->request(HttpRequest{"POST", "/__desktop/photos/put?id=" + id + "&ext=jpg&last=1", {}, original}).status,
            200);
  const std::string file_head = head_of(*h, "GET", "/__desktop/photos/file?id=" + id, std::nullopt);
  const std::string body_head = head_of(*h, "POST", "/__desktop/settings", 65536);

  struct Case {
    const char* name;
    bool sends_body;  // else asks for the original
    bool a_byte_a_second;
  };
  const Case cases[] = {
      {"bodies stalled after the head", true, false},
      {"bodies sent a byte a second", true, true},
      {"answers never read", false, false},
      {"answers read a byte a second", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int> peers;
    for (size_t i = 0; i < kSlots; ++i) {
      peers.push_back(narrow_connection(h->port()));
      const std::string& head = c.sends_body ? body_head : file_head;
      ASSERT_EQ(::send(peers.back(), head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    }
    std::atomic<bool> stop{false};
    std::thread pacing([&] {
      while (c.a_byte_a_second && !stop) {
        for (int fd : peers) {
          char byte = 'a';
          if (c.sends_body) {
            (void)::send(fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
          } else {
            (void)::recv(fd, &byte, 1, MSG_DONTWAIT);
          }
        }
        for (int i = 0; i < 100 && !stop; ++i) std::this_thread::sleep_for(10ms);
      }
    });
    ASSERT_TRUE(eventually([&] { return h->slots().in_flight() == kSlots && h->slots().stalled() == kSlots; }));
    const uint64_t cuts = h->slots().cuts();
    EXPECT_EQ(h->get("/__desktop/settings").status, 200);
    EXPECT_EQ(h->slots().cuts(), cuts + 1);
    stop = true;
    pacing.join();
    for (int fd : peers) ::close(fd);
    ASSERT_TRUE(eventually([&] { return h->slots().in_flight() == 0; }));
  }
}

TEST(RequestSlots, CallsOfTheRemoteServiceCannotTakeTheLastSlots) {
  // A remote service that never answers: a listener that accepts nothing.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 16), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string base = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port));

  HarnessOptions options;
  options.limits = small_limits(3, 100ms);
  options.limits.proxy_slots = 2;
  options.configure = [base](lib::AppState& state) {
    state.api_base = base;
    state.api_origin = base;
  };
  Harness h(std::move(options));
  std::vector<std::unique_ptr<Pending>> calls;
  for (int i = 0; i < 3; ++i) {
    calls.push_back(std::make_unique<Pending>(h, get("/api/items?i=" + std::to_string(i))));
    ASSERT_TRUE(eventually([&] { return h.slots().in_flight() + h.slots().waiting() == static_cast<size_t>(i + 1); }));
  }
  // Two calls hold their share; the third waits for one of its places (the
  // settled state, awaited as above).
  EXPECT_TRUE(eventually([&] { return h.slots().in_flight() == 2 && h.slots().waiting() == 1; }))
      << h.slots().in_flight() << " in flight, " << h.slots().waiting() << " waiting";

  // The window's requests still find their slot, and nothing is cut: the
  // calls wait on the remote service, not on their peers.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(h.get("/__desktop/settings").status, 200);
  EXPECT_EQ(h.slots().waiting(), 1u);
  EXPECT_EQ(h.slots().cuts(), 0u);

  // The service goes away: every call is answered, the third after a place
  // came free.
  ::close(listener);
  for (auto& call : calls) EXPECT_EQ(call->status(), 502);
}

}  // namespace
}  // namespace velumora::test
