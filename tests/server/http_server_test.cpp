/*
 * Tests HttpServer on its own, without the proxy or the gate. TestServer binds an ephemeral port
 * and runs a loop that takes each parsed request from next() and hands it to the test's handler on
 * a thread of its own. Destroying it shuts the server down, which ends next(), and then joins the
 * loop and every worker. The tests reach it with the http_get and http_request clients, or with
 * RawConnection when exact bytes, pipelining or closing matter. They check header order, lengths,
 * bodiless answers, keep-alive, chunked and limited bodies, streamed files and refusals.
 */
#include "server/http_server.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "support/http_client.h"
#include "support/temp_dir.h"

namespace velumora::server {
namespace {

using test::http_request;
using test::HttpRequest;
using test::RawConnection;

// Serves each request on a thread of its own with `handler`.
class TestServer {
 public:
  explicit TestServer(std::function<void(Request&)> handler, ServerLimits limits = {})
      : handler_(std::move(handler)) {
    // Port 0 lets the system choose a free port, which port() reads back.
    auto bound = HttpServer::bind("127.0.0.1", 0, limits);
    EXPECT_TRUE(bound.ok());
    server_ = std::move(bound).value();
    // The loop ends when next() comes back empty, which shutdown() causes.
    loop_ = std::thread([this] {
      while (auto request = server_->next()) {
        // Each request is moved into its worker, so the handler owns it until it responds or drops
        // it.
        workers_.emplace_back([this, r = std::move(*request)]() mutable { handler_(r); });
      }
    });
  }
  // Order matters. shutdown ends next(); joining the loop guarantees workers_ no longer grows;
  // only then are the workers joined.
  ~TestServer() {
    server_->shutdown();
    loop_.join();
    for (auto& w : workers_) w.join();
  }
  uint16_t port() const { return server_->port(); }
  HttpServer& server() { return *server_; }

 private:
  std::function<void(Request&)> handler_;
  std::shared_ptr<HttpServer> server_;
  std::vector<std::thread> workers_;
  std::thread loop_;
};

Response text(uint16_t status, std::string body) {
  Response r;
  r.status = status;
  // Two headers in a fixed order let tests check that the server keeps the handler's order.
  r.headers = {{"Content-Type", "text/plain"}, {"X-First", "1"}};
  r.body = std::move(body);
  return r;
}

std::string read_whole_body(Request& request) {
  std::string body;
  char buffer[7];  // small on purpose: many reads
  for (;;) {
    auto n = request.body().read(buffer);
    // Stops at the end of the body, when 0 is read, and also on a read error, returning what
    // arrived so far.
    if (!n || *n == 0) break;
    body.append(buffer, *n);
  }
  return body;
}

// Content-Length and Date are added by the server, after the handler's own headers.
TEST(HttpServer, AnswersWithHeadersInOrderAndLength) {
  TestServer server([](Request& r) { (void)r.respond(text(200, "hello")); });
  const auto result = test::http_get(server.port(), "/x?y=1");
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "hello");
  EXPECT_EQ(result.header("Content-Length"), "5");
  EXPECT_TRUE(result.header("Date").has_value());
  const auto names = result.header_names();
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "Content-Type");
  EXPECT_EQ(names[1], "X-First");
}

TEST(HttpServer, PassesMethodTargetHeadersAndDeclaredLength) {
  std::string seen;
  TestServer server([&](Request& r) {
    // header() ignores case and returns the first of repeated headers, so x-tEsT finds "one". The
    // declared length 7 is the size of "payload", and the target stays percent-encoded.
    seen = r.method() + " " + r.target() + " " + std::string(r.header("x-tEsT").value_or("-")) + " " +
           std::to_string(r.declared_length().value_or(0)) + " " + read_whole_body(r);
    (void)r.respond(text(200, "ok"));
  });
  const auto result = http_request(server.port(), HttpRequest{"PATCH", "/a%20b?q=1", {"X-Test: one", "X-Test: two"}, "payload"});
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(seen, "PATCH /a%20b?q=1 one 7 payload");
}

TEST(HttpServer, SendsNoBodyForHeadAndBodylessStatuses) {
  struct Case {
    std::string method;
    uint16_t status;
    bool has_length;
  };
  // 204 and 304 carry neither a body nor a Content-Length. HEAD gets the length its body would
  // have had, 5 for "body!", but no body.
  const Case cases[] = {{"HEAD", 200, true}, {"GET", 204, false}, {"GET", 304, false}, {"HEAD", 404, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + std::to_string(c.status));
    TestServer server([&](Request& r) {
      (void)r.respond(r.target() == "/again" ? text(200, "again") : text(c.status, "body!"));
    });
    RawConnection raw(server.port());
    // A second request on the same connection proves the first had no body;
    // it closes the connection, so that everything is read once it ends.
    raw.send(c.method + " / HTTP/1.1\r\nHost: x\r\n\r\nGET /again HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string both = raw.read_all();
    // The search starts at 1 so that the first answer's own status line, when it is 200 OK, is not
    // taken for the second.
    const size_t second = both.find("HTTP/1.1 200 OK", 1);
    ASSERT_NE(second, std::string::npos) << both;
    const std::string first = both.substr(0, second);
    EXPECT_TRUE(first.starts_with("HTTP/1.1 " + std::to_string(c.status)));
    EXPECT_TRUE(first.ends_with("\r\n\r\n"));
    EXPECT_EQ(first.find("Content-Length: 5") != std::string::npos, c.has_length);
    EXPECT_TRUE(both.ends_with("again"));
  }
}

TEST(HttpServer, KeepsAliveOnlyWhenTheBodyWasRead) {
  // Atomic because the handler reads it on a worker thread while the test thread changes it.
  std::atomic<bool> read_body = true;
  TestServer server([&](Request& r) {
    // When the handler answers without reading the body, the unread bytes still stand between this
    // request and the next, so the server has to close the connection.
    if (read_body) (void)read_whole_body(r);
    (void)r.respond(text(200, "ok"));
  });
  {
    RawConnection raw(server.port());
    raw.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
    EXPECT_EQ(raw.read_response().find("Connection: close"), std::string::npos);
    raw.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(raw.read_response().find("200 OK"), std::string::npos);
  }
  read_body = false;
  {
    RawConnection raw(server.port());
    raw.send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc");
    const std::string response = raw.read_response();
    EXPECT_NE(response.find("Connection: close"), std::string::npos);
    EXPECT_TRUE(raw.closed_by_peer());
  }
}

TEST(HttpServer, HonoursConnectionCloseAndHttp10) {
  TestServer server([](Request& r) { (void)r.respond(text(200, "ok")); });
  {
    RawConnection raw(server.port());
    raw.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(raw.read_response().find("Connection: close"), std::string::npos);
    EXPECT_TRUE(raw.closed_by_peer());
  }
  {
    RawConnection raw(server.port());
    // An HTTP/1.0 request without Host is served, answered in HTTP/1.0, and closed after the
    // answer.
    raw.send("GET / HTTP/1.0\r\n\r\n");
    const std::string response = raw.read_all();
    EXPECT_TRUE(response.starts_with("HTTP/1.0 200 OK"));
    EXPECT_NE(response.find("\r\n\r\nok"), std::string::npos);
  }
}

TEST(HttpServer, ReadsChunkedBodiesAndContinuesAfterExpect) {
  std::string seen;
  TestServer server([&](Request& r) {
    seen = read_whole_body(r);
    (void)r.respond(text(200, r.declared_length() ? "declared" : "undeclared"));
  });
  RawConnection raw(server.port());
  raw.send("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n");
  // The client waits for the interim answer before it sends the body.
  const std::string interim = raw.read_response();
  // The interim answer is a bare status line and blank line, with no headers.
  EXPECT_TRUE(interim.starts_with("HTTP/1.1 100 Continue\r\n\r\n")) << interim;
  raw.send("4\r\nabcd\r\n3\r\nefg\r\n0\r\n\r\n");
  // A chunked request has no declared_length.
  EXPECT_NE(raw.read_response().find("undeclared"), std::string::npos);
  EXPECT_EQ(seen, "abcdefg");
}

TEST(HttpServer, EnforcesTheBodyLimitOfTheRoute) {
  struct Case {
    std::string request;
    std::string expected;
  };
  // Limit 10: a 10-byte body reads whole, and an 11-byte one yields its first 10 bytes and then
  // the too_large error. The chunked 11-byte chunk, "b" in hex, only has to report the error.
  const Case cases[] = {
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789", "0123456789|end"},
      {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 11\r\n\r\n0123456789A", "0123456789|too_large"},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nb\r\n0123456789A\r\n0\r\n\r\n",
       "|too_large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    TestServer server([](Request& r) {
      // The limit is set before the first read.
      r.body().set_limit(10);
      std::string body;
      std::string end = "end";
      char buffer[4];
      for (;;) {
        auto n = r.body().read(buffer);
        if (!n) {
          // A failed read carries an error whose code names the reason, such as too_large.
          end = n.error().code;
          break;
        }
        if (*n == 0) break;
        body.append(buffer, *n);
      }
      (void)r.respond(text(200, body + "|" + end));
    });
    RawConnection raw(server.port());
    raw.send(c.request);
    EXPECT_NE(raw.read_response().find(c.expected), std::string::npos);
  }
}

TEST(HttpServer, StreamsFilesWithAndWithoutKnownLength) {
  test::TempDir dir;
  const std::string content(1 << 20, 'z');
  std::ofstream(dir / "f") << content;
  // With stream_length the server sends Content-Length. Without it, the server falls back to
  // chunked Transfer-Encoding.
  for (bool known : {true, false}) {
    SCOPED_TRACE(known);
    TestServer server([&](Request& r) {
      Response response;
      response.stream = file_body_stream(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
      if (known) response.stream_length = content.size();
      (void)r.respond(std::move(response));
    });
    const auto result = test::http_get(server.port(), "/");
    EXPECT_EQ(result.body, content);
    EXPECT_EQ(result.header("Transfer-Encoding").has_value(), !known);
  }
}

TEST(HttpServer, AbortsWhenAStreamIsShorterThanAnnounced) {
  test::TempDir dir;
  std::ofstream(dir / "f") << "short";
  TestServer server([&](Request& r) {
    Response response;
    response.stream = file_body_stream(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
    response.stream_length = 100;  // the file shrank after it was measured
    // respond reports failure once the stream ends before the announced length.
    EXPECT_FALSE(r.respond(std::move(response)).ok());
  });
  RawConnection raw(server.port());
  raw.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  const std::string response = raw.read_all();
  EXPECT_NE(response.find("Content-Length: 100"), std::string::npos);
  EXPECT_TRUE(response.ends_with("short"));  // never padded; the connection just ends
}

// A request the handler drops without responding has its connection closed, so the client is not
// left waiting.
TEST(HttpServer, ClosesTheConnectionOfARequestDroppedUnanswered) {
  TestServer server([](Request&) {});
  RawConnection raw(server.port());
  raw.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(raw.closed_by_peer());
}

TEST(HttpServer, RefusesMalformedRequestsAndHugeHeaders) {
  ServerLimits limits;
  // The head is capped at 1024 bytes. A 2000-byte header exceeds it and gets 431, and an
  // unparseable request line gets 400.
  limits.header_bytes = 1024;
  TestServer server([](Request& r) { (void)r.respond(text(200, "ok")); }, limits);
  {
    RawConnection raw(server.port());
    raw.send("NOT HTTP AT ALL\r\n\r\n");
    EXPECT_TRUE(raw.read_all().starts_with("HTTP/1.1 400"));
  }
  {
    RawConnection raw(server.port());
    raw.send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2000, 'a') + "\r\n\r\n");
    EXPECT_TRUE(raw.read_all().starts_with("HTTP/1.1 431"));
  }
}

TEST(HttpServer, ShutdownEndsTheQueueAndIdleConnections) {
  auto bound = HttpServer::bind("127.0.0.1", 0);
  ASSERT_TRUE(bound.ok());
  auto server = *bound;
  RawConnection idle(server->port());
  // The waiter blocks in next(). shutdown must wake it with an empty result and also close the
  // idle connection, which never sent a request.
  std::thread waiter([&] { EXPECT_FALSE(server->next().has_value()); });
  server->shutdown();
  waiter.join();
  EXPECT_TRUE(idle.closed_by_peer());
}

TEST(HttpServer, BindingABusyPortFails) {
  auto first = HttpServer::bind("127.0.0.1", 0);
  ASSERT_TRUE(first.ok());
  // Binding the port the first server already holds must fail rather than share it.
  auto second = HttpServer::bind("127.0.0.1", (*first)->port());
  EXPECT_FALSE(second.ok());
}

}  // namespace
}  // namespace velumora::server
