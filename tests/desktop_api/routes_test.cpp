// The desktop routes through the real server, with the session cookie.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "base/files.h"
#include "config/app_identity.h"
#include "support/harness.h"

namespace velumora::test {
namespace {

// Bodies and extra headers are moved into the request; headers default to none.
HttpResult post(Harness& h, const std::string& route, std::string body, std::vector<std::string> headers = {}) {
  return h.request(HttpRequest{"POST", "/__desktop/" + route, std::move(headers), std::move(body)});
}

// The route name is matched first and exactly. An unknown, percent-encoded, differently cased,
// trailing-slash or extra-segment name gets 404 whatever the method. Only a known name with the
// wrong method gets 405, for example POST on the GET-only "info" or GET on "quit".
TEST(Dispatcher, ChecksTheNameBeforeTheMethod) {
  Harness h;
  struct Case {
    std::string method;
    std::string route;
    long status;
    std::string body;
  };
  const Case cases[] = {
      {"GET", "", 404, R"({"error":"not_found"})"},
      {"GET", "%69nfo", 404, R"({"error":"not_found"})"},
      {"GET", "Info", 404, R"({"error":"not_found"})"},
      {"PUT", "settings", 405, R"({"error":"method_not_allowed"})"},
      {"DELETE", "nothing-here", 404, R"({"error":"not_found"})"},
      {"POST", "info", 405, R"({"error":"method_not_allowed"})"},
      {"GET", "quit", 405, R"({"error":"method_not_allowed"})"},
      {"POST", "fonts", 405, R"({"error":"method_not_allowed"})"},
      {"GET", "info/", 404, R"({"error":"not_found"})"},
      {"GET", "install/x", 404, R"({"error":"not_found"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.route);
    // The requests carry no body, so only the method and the path decide the answer.
    const auto result = h.request(HttpRequest{c.method, "/__desktop/" + c.route, {}, std::nullopt});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.body);
  }
  // HEAD on a GET route is another method; the answer has no body.
  EXPECT_EQ(h.request(HttpRequest{"HEAD", "/__desktop/info", {}, std::nullopt}).status, 405);
}

TEST(InfoRoute, DescribesTheProgramAndItsPort) {
  Harness h;
  const auto result = h.get("/__desktop/info");
  EXPECT_EQ(result.status, 200);
  // The reply is compact JSON with its keys in sorted order, and the port is the harness's own
  // listening port.
  EXPECT_EQ(result.body, R"({"arch":"x86_64","mainPort":false,"platform":"macos","port":)" + std::to_string(h.port()) +
                             R"(,"version":")" + std::string(config::kVersion) + R"("})");
}

// memoryGb is bytes divided by 2^30, shown to one decimal: 17179869184 gives 16.0, and 8500000000
// gives 7.916…, shown as 7.9. Zero or unknown memory becomes null. A zero or unknown CPU count
// reports 1 core.
TEST(MachineRoute, ReportsCoresAndMemory) {
  Harness h;
  struct Case {
    std::optional<uint64_t> memory;
    std::optional<unsigned> cpus;
    std::string body;
  };
  const Case cases[] = {
      {17179869184, 8, R"({"cores":8,"gpu":null,"memoryGb":16.0})"},
      {8500000000, 4, R"({"cores":4,"gpu":null,"memoryGb":7.9})"},
      {0, 0, R"({"cores":1,"gpu":null,"memoryGb":null})"},
      {std::nullopt, std::nullopt, R"({"cores":1,"gpu":null,"memoryGb":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The fake machine values are changed between requests on the same harness, so each GET must
    // read them fresh.
    h.machine().memory = c.memory;
    h.machine().cpus = c.cpus;
    EXPECT_EQ(h.get("/__desktop/machine").body, c.body);
  }
}

// Only lowercase http or https links with a host reach the opener, and they arrive normalised:
// spaces are percent-encoded, the host is lowercased, and an empty path becomes "/". An uppercase
// scheme, any other scheme, an empty host or a control character (newline, U+0085) gives bad_url.
// A url that is not a string, a missing url, unparsable text or an array body gives bad_request.
TEST(OpenRoute, HandsOnlyWebLinksToTheOpener) {
  Harness h;
  struct Case {
    std::string body;
    long status;
    std::string reply;
    std::string opened;  // empty: nothing opened
  };
  const Case cases[] = {
      {R"({"url":"https://example.com/a b?q=1#top"})", 200, R"({"ok":true})", "https://example.com/a%20b?q=1#top"},
      {R"({"url":"http://EXAMPLE.com"})", 200, R"({"ok":true})", "http://example.com/"},
      {R"({"url":"HTTPS://example.com"})", 400, R"({"error":"bad_url"})", ""},
      {R"({"url":"mailto:someone@example.com"})", 400, R"({"error":"bad_url"})", ""},
      {R"({"url":"http://"})", 400, R"({"error":"bad_url"})", ""},
      {R"({"url":"http://exam\nple.com"})", 400, R"({"error":"bad_url"})", ""},
      {R"({"url":"http://example.com/\u0085"})", 400, R"({"error":"bad_url"})", ""},
      {R"({"url":"file:///etc/passwd"})", 400, R"({"error":"bad_url"})", ""},
      {R"j({"url":"javascript:alert(1)"})j", 400, R"({"error":"bad_url"})", ""},
      {R"({"url":42})", 400, R"({"error":"bad_request"})", ""},
      {R"({"link":"https://example.com"})", 400, R"({"error":"bad_request"})", ""},
      {R"(not json)", 400, R"({"error":"bad_request"})", ""},
      {R"(["https://example.com"])", 400, R"({"error":"bad_request"})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Comparing the count before and after shows whether this request, and not an earlier one,
    // reached the opener.
    const size_t before = h.opener().opened().size();
    const auto result = post(h, "open", c.body);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.reply);
    const auto opened = h.opener().opened();
    if (c.opened.empty()) {
      EXPECT_EQ(opened.size(), before);
    } else {
      ASSERT_EQ(opened.size(), before + 1);
      EXPECT_EQ(opened.back(), c.opened);
    }
  }
  // When the opener itself fails, the route gives the same bad_url reply as for a refused link.
  h.opener().fails = true;
  EXPECT_EQ(post(h, "open", R"({"url":"https://example.com"})").body, R"({"error":"bad_url"})");
}

// A non-boolean "exporting" and an array body are refused and leave the flag false. first_held is
// set under busy.mutex, the same lock taken to read it back; the later exporting:false report must
// clear it.
TEST(BusyRoute, StoresTheReportAndRestartsTheGracePeriod) {
  Harness h;
  auto& busy = h.state().api.busy;
  EXPECT_EQ(post(h, "busy", R"({"exporting":"yes"})").body, R"({"error":"bad_request"})");
  EXPECT_EQ(post(h, "busy", R"([true])").body, R"({"error":"bad_request"})");
  EXPECT_FALSE(busy.exporting.load());
  EXPECT_EQ(post(h, "busy", R"({"exporting":true})").body, R"({"ok":true})");
  EXPECT_TRUE(busy.exporting.load());
  {
    std::lock_guard lock(busy.mutex);
    busy.first_held = h.clock().now();
  }
  EXPECT_EQ(post(h, "busy", R"({"exporting":false})").body, R"({"ok":true})");
  EXPECT_FALSE(busy.exporting.load());
  std::lock_guard lock(busy.mutex);
  EXPECT_FALSE(busy.first_held.has_value());
}

// body_of pads the "p" string so the object is exactly `size` bytes. The head is 23 bytes and the
// closing quote and brace add 2, so 65536 needs 65511 x's. On this route 65536 bytes are taken and
// 65537 get 400, whether the length is declared or the body is chunked.
TEST(JsonBody, TakesExactly65536BytesAndRefusesMoreDeclaredOrNot) {
  Harness h;
  const auto body_of = [](size_t size) {  // {"exporting":true,"p":"…"} of `size` bytes
    const std::string head = R"({"exporting":true,"p":")";
    return head + std::string(size - head.size() - 2, 'x') + "\"}";
  };
  struct Case {
    size_t size;
    bool chunked;
    long status;
  };
  const Case cases[] = {{65536, false, 200}, {65536, true, 200}, {65537, false, 400}, {65537, true, 400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.chunked ? " chunked" : ""));
    std::vector<std::string> headers;
    if (c.chunked) headers.push_back("Transfer-Encoding: chunked");
    EXPECT_EQ(post(h, "busy", body_of(c.size), headers).status, c.status);
  }
}

// The reply comes before the exit and "closing" is set at once, but exit code 0 appears only
// later. The loop therefore polls every 10 ms for up to 60 s of real time instead of assuming how
// long the delay is.
TEST(QuitRoute, AnswersFirstAndExitsWithZeroAfterTheDelay) {
  Harness h;
  const auto result = post(h, "quit", "");
  EXPECT_EQ(result.body, R"({"ok":true})");
  EXPECT_TRUE(h.state().api.busy.closing.load());
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (h.shell().exit_codes().empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(h.shell().exit_codes(), std::vector<int>{0});
}

class SettingsRoute : public ::testing::Test {
 protected:
  // .value() throws if settings.json is missing, which fails the test instead of comparing against
  // nothing.
  std::string file() { return read_file(h.data_dir() / "settings.json").value(); }
  Harness h;
};

// A save writes the object with keys sorted at every depth and no whitespace, leaving "/" and
// non-ASCII text unescaped. GET returns the same bytes as the file, and no .tmp file is left
// behind. Saving {} replaces the stored object rather than merging into it.
TEST_F(SettingsRoute, StoresTheObjectSortedAndCompact) {
  EXPECT_EQ(h.get("/__desktop/settings").body, "{}");
  EXPECT_EQ(post(h, "settings", R"({"b":1,"a":{"d":2,"c":3},"s":"x/y é"})").body, R"({"ok":true})");
  EXPECT_EQ(file(), R"({"a":{"c":3,"d":2},"b":1,"s":"x/y é"})");
  EXPECT_EQ(h.get("/__desktop/settings").body, file());
  EXPECT_FALSE(std::filesystem::exists(h.data_dir() / "settings.json.tmp"));
  EXPECT_EQ(post(h, "settings", "{}").body, R"({"ok":true})");
  EXPECT_EQ(file(), "{}");
}

TEST_F(SettingsRoute, RefusesWhatIsNotAnObjectAndKeepsTheOldOne) {
  ASSERT_EQ(post(h, "settings", R"({"keep":true})").status, 200);
  // The opening {"k":" (6 bytes), 65528 x's and the closing "} (2 bytes) make exactly 65536; the
  // oversized rows add one more x.
  const std::string big_value(65536 - 8, 'x');  // {"k":"…"} of exactly 65,536 bytes
  struct Case {
    std::string body;
    std::vector<std::string> headers;
    long status;
    std::string reply;
  };
  // Non-object JSON, broken or trailing JSON and an empty body get 400 bad_request. One byte over
  // the limit gets 413 too_large, declared or chunked. After each row, both the file and the
  // in-memory copy must still hold {"keep":true}.
  const Case cases[] = {
      {"[]", {}, 400, R"({"error":"bad_request"})"},
      {"null", {}, 400, R"({"error":"bad_request"})"},
      {"{", {}, 400, R"({"error":"bad_request"})"},
      {"{} {}", {}, 400, R"({"error":"bad_request"})"},
      {"", {}, 400, R"({"error":"bad_request"})"},
      {R"({"k":")" + big_value + "x\"}", {}, 413, R"({"error":"too_large"})"},
      {R"({"k":")" + big_value + "x\"}", {"Transfer-Encoding: chunked"}, 413, R"({"error":"too_large"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 20) + " " + std::to_string(c.body.size()));
    const auto result = post(h, "settings", c.body, c.headers);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.reply);
    EXPECT_EQ(file(), R"({"keep":true})");
    EXPECT_EQ(h.get("/__desktop/settings").body, R"({"keep":true})");
  }
  const std::string exact = R"({"k":")" + big_value + "\"}";
  ASSERT_EQ(exact.size(), 65536u);
  EXPECT_EQ(post(h, "settings", exact).body, R"({"ok":true})");
  EXPECT_EQ(file(), exact);
}

// Only the headers are sent. A declared length of 65537 must be refused with 413 before any body
// arrives. The reply closes the connection, because a body left unread could not be skipped on a
// connection kept open.
TEST_F(SettingsRoute, RefusesADeclaredLengthOverTheLimitUnread) {
  RawConnection raw(h.port());
  raw.send("POST /__desktop/settings HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) +
           "\r\nCookie: " + h.session_cookie() + "\r\nContent-Length: 65537\r\n\r\n");
  const std::string response = raw.read_response();
  EXPECT_TRUE(response.starts_with("HTTP/1.1 413")) << response;
  EXPECT_TRUE(response.ends_with(R"({"error":"too_large"})"));
  EXPECT_NE(response.find("Connection: close"), std::string::npos);
}

// After the write to the temporary path fails, the route answers 500 io. Both the file and the
// settings served by GET keep the previous value.
TEST_F(SettingsRoute, AFailedSaveChangesNothing) {
  ASSERT_EQ(post(h, "settings", R"({"old":1})").status, 200);
  // A folder where the temporary file must go makes the write fail.
  std::filesystem::create_directory(h.data_dir() / "settings.json.tmp");
  std::ofstream(h.data_dir() / "settings.json.tmp" / "x") << "x";
  const auto result = post(h, "settings", R"({"new":2})");
  EXPECT_EQ(result.status, 500);
  EXPECT_EQ(result.body, R"({"error":"io"})");
  EXPECT_EQ(file(), R"({"old":1})");
  EXPECT_EQ(h.get("/__desktop/settings").body, R"({"old":1})");
}

// Twenty-four threads save different objects at once. Whichever save lands last, GET must equal
// the file, so each save's disk write and memory update must not interleave with another save's.
TEST_F(SettingsRoute, ConcurrentSavesLeaveFileAndMemoryEqual) {
  std::vector<std::thread> writers;
  for (int i = 0; i < 24; ++i) {
    writers.emplace_back([&, i] { EXPECT_EQ(post(h, "settings", R"({"n":)" + std::to_string(i) + "}").status, 200); });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(h.get("/__desktop/settings").body, file());
}

}  // namespace
}  // namespace velumora::test
