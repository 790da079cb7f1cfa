/*
 * Tests the API proxy, from its pure helpers up to whole exchanges. check_api_target and
 * rewrite_location are checked directly against tables of targets and locations. The other tests
 * build a ProxyFixture, whose HTTPS upstream records every request it receives. They drive the
 * harness in one of three ways: byte for byte through raw_request, through the harness's own
 * client, or through libcurl. Each test then compares what the client got back with what the
 * upstream saw: refused targets must leave the upstream's request count unchanged, and forwarded
 * ones must arrive with the same target, the expected header set and the expected body framing.
 * The failure tests capture stderr to check the single line the proxy logs.
 */
#include "proxy/proxy.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <thread>

#include "base/text.h"
#include "proxy/api_path.h"
#include "proxy/proxy_fixture.h"

namespace velumora::test {
namespace {

using namespace std::chrono_literals;

// Parsed reply from raw_request. status stays 0, and head and body stay empty, when the reply is
// shorter than a status line or has no blank line ending its head.
struct RawAnswer {
  int status = 0;
  std::string head;
  std::string body;
};

// One request written byte for byte, as no ordinary client would send it.
RawAnswer raw_request(Harness& harness, const std::string& method, const std::string& target,
                      const std::string& extra_headers = {}) {
  // Each call opens its own connection and asks the server to close after this one answer, so one
  // call is one exchange.
  RawConnection connection(harness.port());
  // Host must name the harness's own address and the session cookie must be present, because the
  // gate refuses a wrong Host with 400 and a wrong cookie with 403 before the proxy is reached.
  // Each extra header must end in CRLF, since Connection: close follows directly.
  connection.send(method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(harness.port()) +
                  "\r\nCookie: " + harness.session_cookie() + "\r\n" + extra_headers + "Connection: close\r\n\r\n");
  const std::string response = connection.read_response();
  RawAnswer answer;
  const size_t end = response.find("\r\n\r\n");
  // Twelve bytes is the length of "HTTP/1.1 200", the shortest prefix that holds a status code.
  // This guard keeps substr(9, 3) in range.
  if (response.size() < 12 || end == std::string::npos) return answer;
  // The status digits sit at offset 9: in "HTTP/1.1 404 Not Found", characters 9 to 11 are "404".
  answer.status = std::stoi(response.substr(9, 3));
  // head keeps the status line and headers without the blank line, and the body starts 4 bytes
  // later, past the CRLF CRLF.
  answer.head = response.substr(0, end);
  answer.body = response.substr(end + 4);
  return answer;
}

// kBadPath covers a bare /api, with or without a query, and dot segments in raw or percent-encoded
// form. It also covers backslash, NUL and control characters in the path, and raw control bytes in
// the query. kNotFound covers the admin and dev areas however case, percent-encoding, repeated
// slashes, ;-parameters or trailing dots and blanks disguise them. Near names such as
// administrator, devices, admin.json and .admin are forwarded.
TEST(ApiPath, DecidesByTheDecodedAndNormalisedPath) {
  using proxy::PathVerdict;
  struct Case {
    std::string target;
    PathVerdict verdict;
  };
  // Some cases mark the edges of the rules. "..b" is not a dot segment. Only a first segment is
  // blocked, so "/api/x/admin." passes. A ";" parameter hides a blocked name only when the part
  // before it is that name, so "admins;x" passes.
  const std::vector<Case> cases = {
      {"/api", PathVerdict::kBadPath},
      {"/api?x=1", PathVerdict::kBadPath},
      {"/api/", PathVerdict::kForward},
      {"/api/items?page=2", PathVerdict::kForward},
      {"/api//items", PathVerdict::kForward},
      {"/api/a/%2e%2e/b", PathVerdict::kBadPath},
      {"/api/a/../b", PathVerdict::kBadPath},
      {"/api/./a", PathVerdict::kBadPath},
      {"/api/a/..b", PathVerdict::kForward},
      {"/api/a%5Cb", PathVerdict::kBadPath},
      {"/api/a%00b", PathVerdict::kBadPath},
      {"/api/a%C2%85b", PathVerdict::kBadPath},  // C1 control character, encoded
      {"/api/x?q=\x7f", PathVerdict::kBadPath},
      {"/api/x?q=\xc2\x85", PathVerdict::kBadPath},
      {"/api/x?q=%00", PathVerdict::kForward},  // the query is checked raw only
      {"/api/Admin", PathVerdict::kNotFound},
      {"/api/ADMIN/users", PathVerdict::kNotFound},
      {"/api/%61dmin", PathVerdict::kNotFound},
      {"/api/admin/", PathVerdict::kNotFound},
      {"/api/administrator", PathVerdict::kForward},
      {"/api/dev", PathVerdict::kNotFound},
      {"/api/Dev/x", PathVerdict::kNotFound},
      {"/api/dev/x", PathVerdict::kNotFound},
      {"/api/devices", PathVerdict::kForward},
      {"/api/de", PathVerdict::kForward},
      // What servers read as the blocked areas once "//" and ";" are normalised.
      {"/api//admin", PathVerdict::kNotFound},
      {"/api/admin;x", PathVerdict::kNotFound},
      {"/api/admin%3Bx/users", PathVerdict::kNotFound},
      {"/api/ADMIN;jsessionid=1/users", PathVerdict::kNotFound},
      {"/api///dev//x", PathVerdict::kNotFound},
      {"/api/%2Fadmin", PathVerdict::kNotFound},
      {"/api/..;/admin", PathVerdict::kBadPath},
      {"/api/x/.;y/z", PathVerdict::kBadPath},
      {"/api/admins;x", PathVerdict::kForward},
      {"/api/a;b/c", PathVerdict::kForward},
      // Servers that drop a segment's trailing dots and blanks read these
      // as the blocked areas too.
      {"/api/admin.", PathVerdict::kNotFound},
      {"/api/admin%20", PathVerdict::kNotFound},
      {"/api/Admin.%20./users", PathVerdict::kNotFound},
      {"/api//admin..;x/users", PathVerdict::kNotFound},
      {"/api/dev.", PathVerdict::kNotFound},
      {"/api/dev%20%20/x", PathVerdict::kNotFound},
      {"/api/admin.json", PathVerdict::kForward},
      {"/api/admin.%20x", PathVerdict::kForward},
      {"/api/.admin", PathVerdict::kForward},
      {"/api/x/admin.", PathVerdict::kForward},
      {"/api/caf\xC3\xA9", PathVerdict::kForward},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // With the flag false, every case in the table applies; the table holds no case with the flag
    // true.
    EXPECT_EQ(proxy::check_api_target(c.target, false), c.verdict);
  }
  // With the flag true, the dev area is forwarded, even in its trailing-dot-and-blank form, while
  // admin stays not found in both forms. In these cases the flag lifts only the dev block.
  EXPECT_EQ(proxy::check_api_target("/api/dev/x", true), PathVerdict::kForward);
  EXPECT_EQ(proxy::check_api_target("/api/dev.%20/x", true), PathVerdict::kForward);
  EXPECT_EQ(proxy::check_api_target("/api/admin", true), PathVerdict::kNotFound);
  EXPECT_EQ(proxy::check_api_target("/api/admin%20.", true), PathVerdict::kNotFound);
}

// A Location on the service's own origin becomes a path on the proxy: the origin is stripped, and
// a bare origin, or one followed only by a query, gets a leading slash. Other locations pass
// unchanged: text that merely starts with the origin (a longer host or an added port), another
// host, a different letter case, a path that is already relative, and the empty string.
TEST(ApiPath, RewritesLocationsOfTheService) {
  const std::string base = "https://api0.invalid";
  struct Case {
    std::string location;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {base + "/login?next=1", "/login?next=1"},
      {base, "/"},
      {base + "?a=1", "/?a=1"},
      {base + "/", "/"},
      {base + ".evil.example/x", base + ".evil.example/x"},
      {base + ":8443/x", base + ":8443/x"},
      {"https://other.invalid/x", "https://other.invalid/x"},
      {"HTTPS://API0.INVALID/x", "HTTPS://API0.INVALID/x"},
      {"/already/relative", "/already/relative"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    // The service base is given with a trailing slash, and base alone still becomes "/", so that
    // slash does not change the match. The third argument is the public origin.
    EXPECT_EQ(proxy::rewrite_location(c.location, base + "/", "https://public.invalid"), c.expected);
  }
  // A Location already on the public origin is also reduced to a path, here with the service base
  // given without the trailing slash.
  EXPECT_EQ(proxy::rewrite_location("https://public.invalid/p", base, "https://public.invalid"), "/p");
}

// The whole road: refusals answered by the proxy with nothing sent
// upstream, everything else forwarded with its target as written.
TEST(Proxy, RefusesOrForwardsTargets) {
  // Every forwarded request gets the same 200 answer with body "upstream", so that body in a reply
  // proves the request went through.
  ProxyFixture fixture(reply_with(200, {{"Content-Type", "text/plain"}}, "upstream"));
  struct Case {
    std::string target;
    int status;
    std::string body;
  };
  // Refusals come as one of two JSON bodies: bad_path with 400, or not_found with 404. Every other
  // target must reach the upstream unchanged, including raw non-ASCII bytes, characters that
  // clients usually encode, and encoded slashes and dots in the query.
  const std::vector<Case> cases = {
      {"/api", 400, "{\"error\":\"bad_path\"}"},
      {"/api?x=1", 400, "{\"error\":\"bad_path\"}"},
      {"/api/a/%2e%2e/b", 400, "{\"error\":\"bad_path\"}"},
      {"/api/x?q=\xc2\x85", 400, "{\"error\":\"bad_path\"}"},
      {"/api/%61dmin", 404, "{\"error\":\"not_found\"}"},
      {"/api//admin", 404, "{\"error\":\"not_found\"}"},
      {"/api/admin;x", 404, "{\"error\":\"not_found\"}"},
      {"/api/Dev/x", 404, "{\"error\":\"not_found\"}"},
      {"/api/admin.", 404, "{\"error\":\"not_found\"}"},
      {"/api/admin%20", 404, "{\"error\":\"not_found\"}"},
      {"/api/dev.%20./x", 404, "{\"error\":\"not_found\"}"},
      {"/api/a/..b", 200, "upstream"},
      {"/api/admin.json", 200, "upstream"},
      // Raw bytes reach the service as the client wrote them, not re-encoded.
      {"/api/caf\xC3\xA9?q=\xC3\xA9&r=%c3%a9", 200, "upstream"},
      {"/api/a%2fb/%7E{x}|^`\"<>", 200, "upstream"},
      {"/api/administrator?q=%2F..%2F", 200, "upstream"},
      {"/api//items;v=1?x=%20", 200, "upstream"},
      {"/api/devices", 200, "upstream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    // The upstream's request count is taken before each case, so a refusal can be shown to have
    // sent nothing.
    const size_t before = fixture.upstream().requests().size();
    const RawAnswer answer = raw_request(fixture.harness(), "GET", c.target);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
    const auto requests = fixture.upstream().requests();
    if (c.status == 200) {
      ASSERT_EQ(requests.size(), before + 1);
      // The target must arrive byte for byte, neither normalised nor re-encoded.
      EXPECT_EQ(requests.back().target, c.target);
    } else {
      EXPECT_EQ(requests.size(), before);
      // Refusals made by the proxy carry these two headers next to each other in this order, which
      // a single find over the joined text checks.
      EXPECT_NE(answer.head.find("Content-Type: application/json; charset=utf-8\r\nCache-Control: no-store"),
                std::string::npos);
    }
  }
}

// Checks both filters at once: which client headers reach the upstream, in what order and which
// ones the proxy replaces or adds, and which upstream headers come back to the client.
TEST(Proxy, ForwardsAndRelaysExactlyTheHeaderSets) {
  // The 401 answer mixes headers that are relayed with ones that are not (Server, Set-Cookie,
  // X-Other), and it repeats Vary.
  ProxyFixture fixture([](UpstreamExchange& exchange) {
    exchange.reply(401,
                   {{"Server", "upstream/1"},
                    {"Vary", "Accept"},
                    {"Set-Cookie", "sid=abc; Path=/; HttpOnly"},
                    {"Content-Type", "application/json"},
                    {"Vary", "Origin"},
                    {"X-Other", "1"},
                    {"Retry-After", "5"},
                    {"Accept-Ranges", "bytes"},
                    {"Content-Range", "bytes 0-1/2"},
                    {"Location", "https://127.0.0.1:0/x"},
                    {"Content-Disposition", "inline"},
                    {"Last-Modified", "Tue, 01 Dec 2026 00:00:00 GMT"},
                    {"ETag", "\"v1\""},
                    {"Cache-Control", "private"}},
                   "{\"error\":\"signed_out\"}");
  });
  // Seeds the stored jar with two entries in reverse key order and a value holding a blank. It is
  // used to check both the Cookie header built from the jar and the jar after the Set-Cookie.
  fixture.harness().secrets().put(proxy::cookie_jar_item(), "{\"b\":\"2\",\"a\":\"1 x\"}");
  Harness& harness = fixture.harness();
  const std::string origin = "http://127.0.0.1:" + std::to_string(harness.port());
  // Some of these client headers are copied (accept-language, If-None-Match, Accept). Some are
  // replaced (Origin, Accept-Encoding). Others are dropped (Referer, Authorization, X-Custom),
  // along with the client's own session Cookie.
  const RawAnswer answer = raw_request(harness, "GET", "/api/me?x=1",
                                       "accept-language: vi\r\nReferer: " + origin +
                                           "/album\r\nAuthorization: Bearer t\r\nAccept-Encoding: br\r\nOrigin: " +
                                           origin + "\r\nIf-None-Match: \"v0\"\r\nX-Custom: 1\r\nAccept: */*\r\n");
  ASSERT_EQ(fixture.upstream().requests().size(), 1u);
  const UpstreamRequest seen = fixture.upstream().requests()[0];
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/api/me?x=1");
  // The proxy's own headers come first. Copied client headers follow in their order and with their
  // spelling, then the jar's Cookie, and last a lowercase accept-encoding.
  EXPECT_EQ(seen.header_names(), (std::vector<std::string>{"Host", "User-Agent", "Origin", "X-Velumora-Client",
                                                           "accept-language", "If-None-Match", "Accept", "Cookie",
                                                           "accept-encoding"}));
  // Origin names the upstream, not the proxy the client spoke to.
  EXPECT_EQ(seen.header("Origin"), fixture.upstream().origin());
  EXPECT_EQ(seen.header("X-Velumora-Client"), "desktop/1.3.0/macos");
  EXPECT_EQ(seen.header("Cookie"), "a=1 x; b=2");  // the jar's cookies in byte order, never the client's
  // The client's br is replaced: the proxy asks only for gzip, which it decodes before relaying,
  // as RelaysBodylessAnswersAndGzip shows.
  EXPECT_EQ(seen.header("accept-encoding"), "gzip");
  EXPECT_EQ(seen.header("User-Agent"), "Velumora-App/1.3.0");

  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.body, "{\"error\":\"signed_out\"}");
  // Collects the relayed header lines, leaving out Date, Content-Length and Connection, which the
  // serving side frames itself rather than copying from the upstream.
  std::vector<std::string> relayed;
  for (const auto& line : [&] {
         std::vector<std::string> lines;
         // Skips the status line. Each later line ends at the next CRLF, or at the end of the head
         // for the last one.
         size_t start = answer.head.find("\r\n") + 2;
         while (start < answer.head.size()) {
           const size_t end = answer.head.find("\r\n", start);
           lines.push_back(answer.head.substr(start, end == std::string::npos ? std::string::npos : end - start));
           if (end == std::string::npos) break;
           start = end + 2;
         }
         return lines;
       }()) {
    const std::string name = line.substr(0, line.find(':'));
    if (name != "Date" && name != "Content-Length" && name != "Connection") relayed.push_back(line);
  }
  // Relayed names are lowercased and come in a fixed order, not the upstream's. Only the first
  // Vary survives. The Location is not rewritten because port 0 is not the upstream's origin.
  EXPECT_EQ(relayed, (std::vector<std::string>{
                         "content-type: application/json", "cache-control: private", "etag: \"v1\"",
                         "last-modified: Tue, 01 Dec 2026 00:00:00 GMT", "content-disposition: inline",
                         "location: https://127.0.0.1:0/x", "retry-after: 5", "content-range: bytes 0-1/2",
                         "accept-ranges: bytes", "vary: Accept"}));
  // The Set-Cookie went into the jar instead of to the client: sid joins a and b, and the stored
  // JSON is written back with its keys sorted.
  EXPECT_EQ(harness.secrets().item(proxy::cookie_jar_item()), "{\"a\":\"1 x\",\"b\":\"2\",\"sid\":\"abc\"}");
}

TEST(Proxy, EmptyJarSendsNoCookie) {
  ProxyFixture fixture(reply_with(200, {}, "ok"));
  // The jar is empty here, and the raw request still carries the session cookie.
  const RawAnswer answer = raw_request(fixture.harness(), "GET", "/api/x");
  EXPECT_EQ(answer.status, 200);
  ASSERT_EQ(fixture.upstream().requests().size(), 1u);
  // With no jar entries, no Cookie header is sent at all, not even an empty one.
  EXPECT_EQ(fixture.upstream().requests()[0].header("Cookie"), std::nullopt);
  // Later calls reuse the agent's connection.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(fixture.harness().get("/api/x").body, "ok");
  // Four requests in all, the raw one and three through the harness, travel over a single upstream
  // connection.
  EXPECT_EQ(fixture.upstream().connections(), 1u);
}

TEST(Proxy, RedirectsAreRelayedWithLocationsRewritten) {
  // The upstream answers 302 with a Location that is the decoded text after the first '=' of the
  // target, so each case sets the Location exactly.
  ProxyFixture fixture([](UpstreamExchange& exchange) {
    const std::string& target = exchange.request.target;
    const std::string wanted = percent_decode_bytes(target.substr(target.find('=') + 1));
    exchange.reply(302, {{"Location", wanted}}, "");
  });
  const std::string origin = fixture.upstream().origin();
  struct Case {
    std::string location;
    std::string relayed;
  };
  // origin + "0/x" lengthens the port number, so it names a different origin and must pass
  // unchanged.
  const std::vector<Case> cases = {
      {origin + "/login?next=1", "/login?next=1"},
      {origin, "/"},
      {origin + "?a=1", "/?a=1"},
      {"https://other.invalid/x", "https://other.invalid/x"},
      {origin + "0/x", origin + "0/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    std::string encoded;
    // Every byte is percent-encoded, so the ':' '/' '?' inside the location cannot be read as part
    // of the request's own path or query; '/' becomes %2F, for example.
    for (unsigned char ch : c.location) {
      char hex[4];
      // Four bytes hold '%', two hex digits and the terminator.
      std::snprintf(hex, sizeof hex, "%%%02X", ch);
      encoded += hex;
    }
    const HttpResult answer = fixture.harness().get("/api/go?to=" + encoded);
    EXPECT_EQ(answer.status, 302);
    EXPECT_EQ(answer.header("location"), c.relayed);
  }
}

// Three answers that are not relayed as a plain body: a 204 to DELETE, a gzip-encoded 200 that the
// proxy decodes, and a HEAD.
TEST(Proxy, RelaysBodylessAnswersAndGzip) {
  const std::string text(200000, 'g');
  ProxyFixture fixture([&](UpstreamExchange& exchange) {
    const std::string& target = exchange.request.target;
    // The handler picks its answer by the exact target; any other target gets the 12-byte plain
    // answer.
    if (target == "/api/empty") {
      exchange.reply(204, {{"ETag", "\"e\""}});
    } else if (target == "/api/zipped") {
      exchange.reply(200, {{"Content-Type", "text/plain"}, {"Content-Encoding", "gzip"}}, gzip_bytes(text));
    } else {
      exchange.reply(200, {{"Content-Type", "text/plain"}}, "twelve bytes");
    }
  });
  Harness& harness = fixture.harness();
  const RawAnswer empty = raw_request(harness, "DELETE", "/api/empty");
  EXPECT_EQ(empty.status, 204);
  EXPECT_EQ(empty.body, "");
  EXPECT_NE(empty.head.find("etag: \"e\""), std::string::npos);

  const HttpResult zipped = harness.get("/api/zipped");
  EXPECT_EQ(zipped.status, 200);
  EXPECT_EQ(zipped.body, text);
  // The client receives decoded bytes, so the encoding header is dropped.
  EXPECT_EQ(zipped.header("content-encoding"), std::nullopt);
  EXPECT_EQ(zipped.header("transfer-encoding"), "chunked");  // the decoded length is not known ahead

  const RawAnswer head = raw_request(harness, "HEAD", "/api/plain");
  EXPECT_EQ(head.status, 200);
  // The HEAD answer keeps the upstream's Content-Length of 12, the size of "twelve bytes", but
  // carries no body.
  EXPECT_NE(head.head.find("Content-Length: 12"), std::string::npos);
  EXPECT_EQ(head.body, "");
  const auto requests = fixture.upstream().requests();
  // Index 1 is the gzip request, sent between the DELETE and the HEAD.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].method, "HEAD");
  EXPECT_EQ(requests[0].method, "DELETE");
  EXPECT_TRUE(requests[0].chunked);  // no length declared: the agent frames the (empty) body
}

// A body with a declared length goes out with Content-Length, and a chunked body without one goes
// out chunked and arrives reassembled.
TEST(Proxy, StreamsRequestBodiesUpstream) {
  ProxyFixture fixture(reply_with(201, {}, "stored"));
  Harness& harness = fixture.harness();
  // 3 << 20 is 3 MiB, 3145728 bytes, sent with a declared length.
  const HttpResult posted = harness.request(HttpRequest{"POST", "/api/upload", {"Content-Type: image/jpeg"}, std::string(3 << 20, 'p')});
  EXPECT_EQ(posted.status, 201);
  EXPECT_EQ(posted.body, "stored");

  // A chunked body without a declared length goes out chunked.
  RawConnection connection(harness.port());
  // Written raw so the body is chunked. The chunks of 5 and 6 bytes join to "hello world".
  connection.send("PUT /api/chunks HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(harness.port()) +
                  "\r\nCookie: " + harness.session_cookie() +
                  "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
  EXPECT_NE(connection.read_response().find(" 201 "), std::string::npos);

  const auto requests = fixture.upstream().requests();
  ASSERT_EQ(requests.size(), 2u);
  // The test client's own "Accept: */*" is one of the copied headers.
  EXPECT_EQ(requests[0].header_names(), (std::vector<std::string>{"Host", "User-Agent", "Origin", "X-Velumora-Client",
                                                                  "Accept", "Content-Type", "Content-Length",
                                                                  "accept-encoding"}));
  EXPECT_EQ(requests[0].body_size, 3u << 20);
  EXPECT_FALSE(requests[0].chunked);
  EXPECT_TRUE(requests[1].chunked);
  EXPECT_EQ(requests[1].body, "hello world");
}

TEST(Proxy, NoAnswerGives502AndOneLineWithoutTheQuery) {
  // The api base points at dead_port(), so the connection fails and the proxy must answer itself.
  ProxyFixture fixture(reply_with(200, {}, ""),
                       ProxyFixtureOptions{120s, "https://127.0.0.1:" + std::to_string(dead_port())});
  testing::internal::CaptureStderr();
  // The query holds a token. The log line must name the method and path but leave the query out.
  const RawAnswer answer = raw_request(fixture.harness(), "POST", "/api/login?token=secret", "Content-Length: 2\r\n\r\nab");
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.body, "{\"error\":\"offline\"}");
  EXPECT_TRUE(logged.starts_with("[Velumora] api POST /api/login: ")) << logged;
  // Exactly one newline: the failure is logged as a single line.
  EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1);
  EXPECT_TRUE(logged.ends_with("\n"));
  EXPECT_EQ(logged.find("secret"), std::string::npos);
}

TEST(Proxy, SilentUpstreamHitsTheReadTimeout) {
  // The upstream accepts the request but stays silent for up to 30 s. With a 1 s read timeout, the
  // proxy must give up well inside the 10 s bound checked below.
  ProxyFixture fixture([](UpstreamExchange& exchange) { exchange.wait_for_stop(30s); }, ProxyFixtureOptions{1s, ""});
  testing::internal::CaptureStderr();
  const auto started = std::chrono::steady_clock::now();
  const RawAnswer answer = raw_request(fixture.harness(), "GET", "/api/slow");
  const std::string logged = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer.status, 502);
  EXPECT_EQ(answer.body, "{\"error\":\"offline\"}");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(logged.starts_with("[Velumora] api GET /api/slow: ")) << logged;
}

TEST(Proxy, AnUpstreamThatBreaksOffTruncatesTheRelay) {
  ProxyFixture fixture([](UpstreamExchange& exchange) {
    // Announces 100000 bytes but sends only 5000 before closing. The client must then see an error
    // and a short body, never an answer that looks complete.
    exchange.write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + std::string(5000, 'x'));
    exchange.close_after();
  });
  const HttpResult answer = fixture.harness().get("/api/broken");
  EXPECT_FALSE(answer.error.empty()) << answer.status << " " << answer.body.size();
  EXPECT_LT(answer.body.size(), 100000u);
}

// Both directions stream: the program's peak memory grows by far less than
// the bodies that pass through it.
TEST(Proxy, LargeBodiesStreamInBoundedMemory) {
  // 192 MiB in each direction, four times the 48 MiB growth bound checked at the end.
  constexpr uint64_t kBody = uint64_t{192} << 20;
  ProxyFixture fixture([](UpstreamExchange& exchange) {
    if (exchange.request.method == "PUT") {
      // The upload is answered with the byte count received, so it can be checked without the test
      // holding the body.
      exchange.reply(200, {}, std::to_string(exchange.request.body_size));
      return;
    }
    // The download is written in 1 MiB pieces and stops early if a write fails, for instance once
    // the client has gone.
    exchange.write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n");
    const std::string piece(1 << 20, 'd');
    for (uint64_t sent = 0; sent < kBody; sent += piece.size()) {
      if (!exchange.write(piece)) return;
    }
  });
  // Reads VmHWM, the process's peak resident size in KiB, from Linux's /proc. Returns 0 when the
  // line is missing.
  auto peak_kib = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
    }
    return 0ull;
  };
  Harness& harness = fixture.harness();
  // Warm up: the agent, the pool and the first connection exist before the peak is read.
  (void)harness.request(HttpRequest{"PUT", "/api/warm", {}, std::string("w")});
  const auto before = peak_kib();

  const std::string url_base = "http://127.0.0.1:" + std::to_string(harness.port());
  const std::string cookie = "Cookie: " + harness.session_cookie();
  struct Counter {
    uint64_t bytes = 0;
  } downloaded, uploaded;
  // libcurl produces and consumes both bodies through callbacks, so the test itself never holds
  // them whole and the peak reflects the proxy.
  CURL* curl = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, cookie.c_str());
  // An empty "Expect:" stops libcurl from sending Expect: 100-continue for the large upload.
  // NOPROXY "*" keeps any environment proxy out of the path.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_URL, (url_base + "/api/big").c_str());
  // The unary + turns the captureless lambda into the plain function pointer that
  // curl_easy_setopt's variadic call needs.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void* user) {
    // Counts the bytes and discards them. Returning the full size tells libcurl that everything
    // was taken.
    static_cast<Counter*>(user)->bytes += size * count;
    return size * count;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &downloaded);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  EXPECT_EQ(downloaded.bytes, kBody);

  std::string echoed;
  curl_easy_setopt(curl, CURLOPT_URL, (url_base + "/api/big").c_str());
  // The same handle is reused for an upload to the same URL, which libcurl sends as PUT with the
  // declared length.
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(kBody));
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, +[](char* buffer, size_t size, size_t count, void* user) {
    auto* counter = static_cast<Counter*>(user);
    // Each call fills at most what remains of kBody. Once all 201326592 bytes are counted it
    // returns 0, which ends the upload.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(size * count, kBody - counter->bytes));
    std::memset(buffer, 'u', n);
    counter->bytes += n;
    return n;
  });
  curl_easy_setopt(curl, CURLOPT_READDATA, &uploaded);
  // The write callback is swapped to collect the small reply, the decimal byte count the upstream
  // echoes.
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &echoed);
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  EXPECT_EQ(echoed, std::to_string(kBody));
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);

  // VmHWM is in KiB, so dividing by 1024 gives the growth in MiB since the warm-up.
  const auto growth_mib = (peak_kib() - before) / 1024;
#if defined(__SANITIZE_ADDRESS__)
  (void)growth_mib;  // the sanitizer's quarantine keeps freed memory
#else
  EXPECT_LT(growth_mib, 48u) << "peak memory grew by " << growth_mib << " MiB";
#endif
}

}  // namespace
}  // namespace velumora::test
