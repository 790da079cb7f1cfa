/*
 * Tests the outbound HTTPS agent against a local TLS upstream that records every request it
 * receives. The tests cover what each profile sets, the exact headers and target put on the wire,
 * the refusal of values that could split a request, gzip handling, redirects, proxy variables and
 * the code of each failure. Each agent is built from a profile with the test authority's CA file
 * added, so the upstream's certificate verifies. Bodies are drained through the agent's read until
 * it returns zero.
 */
#include "agent/http_agent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "config/app_identity.h"
#include "support/https_upstream.h"

namespace velumora::agent {
namespace {

using namespace std::chrono_literals;
using test::HttpsUpstream;
using test::UpstreamExchange;

// The agent of a profile, trusting the test authority.
std::unique_ptr<HttpAgent> agent_with(AgentProfile profile) {
  // The CA file is set after the profile has run, so no profile can replace it.
  return build_http_agent([profile](AgentSettings settings) {
    settings = profile(std::move(settings));
    settings.ca_file = test::test_certificates().ca_file;
    return settings;
  });
}

// Zero from read marks the end of the body. A read error is recorded as a test failure and returns
// what was read so far.
std::string read_all(AgentResponse& answer) {
  std::string body;
  char piece[4096];
  for (;;) {
    auto got = answer.read(piece);
    EXPECT_TRUE(got) << got.error().message;
    if (!got || *got == 0) return body;
    body.append(piece, *got);
  }
}

class StringSource final : public BodySource {
 public:
  explicit StringSource(std::string text) : text_(std::move(text)) {}
  // Hands out at most out.size() bytes from pos_. Once the text is used up it returns 0, which the
  // agent takes as the end of the body.
  Result<size_t> read(std::span<char> out) override {
    const size_t n = std::min(out.size(), text_.size() - pos_);
    std::copy_n(text_.data() + pos_, n, out.data());
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t pos_ = 0;
};

TEST(HttpAgent, ProfilesSetTheirTimeoutsAndRedirects) {
  // The proxy profile, applied to default settings, has no overall call limit and follows no
  // redirects.
  const AgentSettings proxy = proxy_agent_timeouts(AgentSettings{});
  EXPECT_EQ(proxy.user_agent, "Velumora-App/1.3.0");
  EXPECT_EQ(proxy.connect_timeout, 15s);
  EXPECT_EQ(proxy.read_timeout, 120s);
  EXPECT_EQ(proxy.write_timeout, 120s);
  EXPECT_EQ(proxy.call_timeout, std::nullopt);
  EXPECT_EQ(proxy.max_redirects, 0u);
  // The update profile reads with a shorter limit, leaves writes unbounded and follows up to five
  // redirects.
  const AgentSettings update = update_agent_timeouts(AgentSettings{});
  EXPECT_EQ(update.connect_timeout, 15s);
  EXPECT_EQ(update.read_timeout, 60s);
  EXPECT_EQ(update.write_timeout, std::nullopt);
  EXPECT_EQ(update.max_redirects, 5u);
  // A profile leaves what it does not name.
  AgentSettings custom;
  custom.user_agent = "x";
  custom.call_timeout = 3s;
  EXPECT_EQ(proxy_agent_timeouts(custom).user_agent, "x");
  EXPECT_EQ(update_agent_timeouts(custom).call_timeout, 3s);
}

// The upstream sees exactly the caller's headers, Host, User-Agent, the
// gzip request and the body's framing; none of libcurl's own defaults.
TEST(HttpAgent, SendsExactlyTheHeaderSet) {
  // expected holds the header names in the order and letter case the upstream saw them.
  struct Case {
    const char* name;
    std::string method;
    std::vector<HeaderField> headers;
    std::optional<std::string> body;
    bool body_length_known;
    std::vector<std::string> expected;
  };
  // 2 << 20 is 2,097,152 bytes.
  const std::string big(2 << 20, 'b');  // above libcurl's threshold for Expect
  const std::vector<Case> cases = {
      {"plain GET", "GET", {{"X-One", "1"}}, std::nullopt, false,
       {"Host", "User-Agent", "X-One", "accept-encoding"}},
      {"caller's Accept kept, no second one", "GET", {{"accept", "text/plain"}}, std::nullopt, false,
       {"Host", "User-Agent", "accept", "accept-encoding"}},
      {"a Range asks for no compression", "GET", {{"Range", "bytes=0-1"}}, std::nullopt, false,
       {"Host", "User-Agent", "Range"}},
      {"caller's Accept-Encoding stays alone", "GET", {{"Accept-Encoding", "identity"}}, std::nullopt, false,
       {"Host", "User-Agent", "Accept-Encoding"}},
      {"empty value is sent, not removed", "GET", {{"X-Empty", ""}}, std::nullopt, false,
       {"Host", "User-Agent", "X-Empty", "accept-encoding"}},
      {"HEAD", "HEAD", {}, std::nullopt, false, {"Host", "User-Agent", "accept-encoding"}},
      {"body of known length", "PUT", {{"Content-Type", "a/b"}}, big, true,
       {"Host", "User-Agent", "Content-Type", "accept-encoding", "Content-Length"}},
      {"caller places Content-Length", "POST", {{"Content-Length", std::to_string(big.size())}}, big, true,
       {"Host", "User-Agent", "Content-Length", "accept-encoding"}},
      {"body of unknown length is chunked", "PATCH", {}, big, false,
       {"Host", "User-Agent", "Transfer-Encoding", "accept-encoding"}},
  };
  HttpsUpstream upstream(test::reply_with(200, {}, "ok"));
  auto agent = agent_with(proxy_agent_timeouts);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken per case, because one upstream collects the requests of every case.
    const size_t before = upstream.requests().size();
    // The request holds only a pointer to the source, so the source must outlive send and the
    // reads.
    std::optional<StringSource> source;
    // The "." segment and the "%20" escape check that the URL path goes out unchanged.
    AgentRequest request{c.method, upstream.origin() + "/a/./b?q=%20", c.headers};
    if (c.body) {
      source.emplace(*c.body);
      request.body = &*source;
      // Without body_length the agent does not know the size, and the case expects chunked
      // framing.
      if (c.body_length_known) request.body_length = c.body->size();
    }
    auto answer = agent->send(std::move(request));
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ((*answer)->status(), 200);
    EXPECT_EQ(read_all(**answer), c.method == "HEAD" ? "" : "ok");
    const auto requests = upstream.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const auto& seen = requests.back();
    EXPECT_EQ(seen.method, c.method);
    EXPECT_EQ(seen.target, "/a/./b?q=%20");  // as written: no dot-segment removal
    EXPECT_EQ(seen.header_names(), c.expected);
    EXPECT_EQ(seen.header("User-Agent"), "Velumora-App/" + std::string(config::kVersion));
    // Only the lower-case name is checked. In the case where the caller sends "Accept-Encoding:
    // identity", the caller's capitalised header is the only one and is not compared here.
    for (const auto& [name, value] : seen.headers) {
      if (name == "accept-encoding") {
        EXPECT_EQ(value, "gzip");  // the agent's own, not the caller's
      }
    }
    if (c.body) {
      EXPECT_EQ(seen.body_size, c.body->size());
      EXPECT_EQ(seen.chunked, !c.body_length_known);
    }
  }
  // Every call went over the one connection the agent kept.
  EXPECT_EQ(upstream.connections(), 1u);
}

TEST(HttpAgent, RefusesHeadersThatWouldSplitTheRequest) {
  HttpsUpstream upstream(test::reply_with(200, {}, "ok"));
  auto agent = agent_with(proxy_agent_timeouts);
  // These values contain a CR LF, an LF in the name, an empty name, and a colon in the name. The
  // empty request list checked after the loop shows that none of them reached the wire.
  for (const HeaderField& bad : std::vector<HeaderField>{{"X", "a\r\nInjected: 1"}, {"X\n", "a"}, {"", "a"}, {"A:B", "c"}}) {
    auto answer = agent->send(AgentRequest{"GET", upstream.origin() + "/", {bad}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "bad_request");
  }
  EXPECT_TRUE(upstream.requests().empty());
}

// A set target goes out byte for byte, where the same bytes in the URL are
// re-encoded; a target that would end or split the request line is refused.
TEST(HttpAgent, SendsARequestTargetVerbatim) {
  HttpsUpstream upstream(test::reply_with(200, {}, "ok"));
  auto agent = agent_with(proxy_agent_timeouts);
  // Raw UTF-8 bytes next to a percent-escaped form; in a set target neither is changed.
  const std::string target = "/caf\xC3\xA9/%c3%a9?q=\xC3\xA9";
  AgentRequest request{"GET", upstream.origin() + "/"};
  request.request_target = target;
  auto answer = agent->send(std::move(request));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(read_all(**answer), "ok");
  ASSERT_EQ(upstream.requests().size(), 1u);
  EXPECT_EQ(upstream.requests()[0].target, target);
  // Host still comes from the URL, not from the target.
  EXPECT_EQ(upstream.requests()[0].header("Host"), "127.0.0.1:" + std::to_string(upstream.port()));

  // The refused targets are empty, one with a space, one with CR LF, one with a NUL byte (kept by
  // the explicit length of 4), one with a tab, and one with DEL.
  const std::vector<std::string> refused_targets = {"",     "/a b",   "/a\r\nX: 1", std::string("/a\0b", 4),
                                                    "/a\tb", "/a\x7f"};
  for (const std::string& bad : refused_targets) {
    SCOPED_TRACE(bad);
    AgentRequest refused{"GET", upstream.origin() + "/"};
    refused.request_target = bad;
    auto failed = agent->send(std::move(refused));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "bad_request");
  }
  EXPECT_EQ(upstream.requests().size(), 1u);
}

// The target would follow a redirect to the new place: with one set, even
// an agent that follows redirects hands the redirect back.
TEST(HttpAgent, ARequestTargetIsNeverRedirected) {
  // Only "/from" redirects. A followed redirect would produce a second request and the body
  // "final", so one request and a 302 show it was handed back.
  HttpsUpstream upstream([](UpstreamExchange& exchange) {
    if (exchange.request.target == "/from") {
      exchange.reply(302, {{"Location", "/to"}}, "moved");
    } else {
      exchange.reply(200, {}, "final");
    }
  });
  auto agent = agent_with(update_agent_timeouts);
  AgentRequest request{"GET", upstream.origin() + "/"};
  request.request_target = "/from";
  auto answer = agent->send(std::move(request));
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ((*answer)->status(), 302);
  EXPECT_EQ(read_all(**answer), "moved");
  EXPECT_EQ(upstream.requests().size(), 1u);
}

TEST(HttpAgent, DecodesGzipAndDropsItsLength) {
  const std::string text(300000, 'z');
  struct Case {
    const char* coding;
    bool decoded;
  };
  // "X-GZIP" is decoded like "gzip", while "br" passes through untouched. Every case sends gzip
  // bytes, so the "br" body is compared with the raw wire bytes.
  for (const Case& c : {Case{"gzip", true}, Case{"X-GZIP", true}, Case{"br", false}}) {
    SCOPED_TRACE(c.coding);
    const std::string wire = test::gzip_bytes(text);
    HttpsUpstream upstream(test::reply_with(200, {{"Content-Encoding", c.coding}, {"ETag", "\"e\""}}, wire));
    auto agent = agent_with(proxy_agent_timeouts);
    auto answer = agent->send(AgentRequest{"GET", upstream.origin() + "/"});
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ((*answer)->header("etag"), "\"e\"");
    if (c.decoded) {
      // After decoding, the coding and the compressed length no longer describe the body, so both
      // headers go. ETag stays, as checked above.
      EXPECT_EQ((*answer)->header("content-encoding"), std::nullopt);
      EXPECT_EQ((*answer)->header("content-length"), std::nullopt);
      EXPECT_EQ(read_all(**answer), text);
    } else {
      EXPECT_EQ((*answer)->header("content-encoding"), "br");
      EXPECT_EQ((*answer)->header("content-length"), std::to_string(wire.size()));
      EXPECT_EQ(read_all(**answer), wire);
    }
  }
}

TEST(HttpAgent, CorruptGzipFailsTheBody) {
  std::string wire = test::gzip_bytes(std::string(100000, 'q'));
  // Halving the stream truncates it. The headers still arrive, so send succeeds and the failure
  // comes from reading.
  wire.resize(wire.size() / 2);
  HttpsUpstream upstream(test::reply_with(200, {{"Content-Encoding", "gzip"}}, wire));
  auto agent = agent_with(proxy_agent_timeouts);
  auto answer = agent->send(AgentRequest{"GET", upstream.origin() + "/"});
  ASSERT_TRUE(answer);
  char piece[4096];
  // Starts at 1 so the loop runs. The loop stops on an error or at the end of the body, and the
  // test requires an error.
  Result<size_t> got = size_t{1};
  while (got && *got > 0) got = (*answer)->read(piece);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code, "network");
}

TEST(HttpAgent, ProxyProfileReturnsRedirectsUpdateProfileFollowsThem) {
  HttpsUpstream upstream([](UpstreamExchange& exchange) {
    const std::string& target = exchange.request.target;
    // /hopN redirects to /hop(N-1), with 302 for odd N and 301 for even N, until /hop0 answers
    // 200. For example, /hop3 gives a 302 to /hop2.
    const int n = target.starts_with("/hop") ? std::stoi(target.substr(4)) : 0;
    if (n > 0) {
      exchange.reply(n % 2 ? 302 : 301, {{"Location", "/hop" + std::to_string(n - 1)}}, "moved");
    } else {
      exchange.reply(200, {}, "final");
    }
  });
  auto proxy = agent_with(proxy_agent_timeouts);
  auto answer = proxy->send(AgentRequest{"GET", upstream.origin() + "/hop3"});
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)->status(), 302);
  EXPECT_EQ((*answer)->header("location"), "/hop2");
  EXPECT_EQ(read_all(**answer), "moved");

  auto update = agent_with(update_agent_timeouts);
  auto followed = update->get(upstream.origin() + "/hop5");  // five redirects, the most followed
  ASSERT_TRUE(followed) << followed.error().message;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, "final");
  // /hop6 needs six redirects, one more than the update profile follows.
  auto too_many = update->get(upstream.origin() + "/hop6");
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().code, "network");
}

TEST(HttpAgent, IgnoresProxyVariablesOfTheEnvironment) {
  HttpsUpstream upstream(test::reply_with(200, {}, "direct"));
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(test::dead_port());
  // Both letter cases point at a dead port, so using them would make the request fail. The loop
  // below uses EXPECT rather than ASSERT so that the unsetenv at the end always runs and the
  // variables do not leak into later tests.
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) ::setenv(name, nowhere.c_str(), 1);
  for (auto profile : {AgentProfile(proxy_agent_timeouts), AgentProfile(update_agent_timeouts)}) {
    auto agent = agent_with(profile);
    auto answer = agent->get(upstream.origin() + "/");
    EXPECT_TRUE(answer) << answer.error().message;
    if (answer) {
      EXPECT_EQ(answer->body, "direct");
    }
  }
  for (const char* name : {"HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) ::unsetenv(name);
}

TEST(HttpAgent, FailuresWithoutAnAnswer) {
  // silent never answers. slow_body promises 10 bytes, sends 3 and stalls. large sends 5000 bytes.
  HttpsUpstream silent([](UpstreamExchange& exchange) { exchange.wait_for_stop(30s); });
  HttpsUpstream slow_body([](UpstreamExchange& exchange) {
    exchange.write("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
    exchange.wait_for_stop(30s);
  });
  HttpsUpstream large(test::reply_with(200, {}, std::string(5000, 'l')));
  auto fast_read = [](AgentSettings s) {
    s = proxy_agent_timeouts(std::move(s));
    s.read_timeout = 1s;
    return s;
  };
  auto agent = agent_with(fast_read);
  // Built without the test CA file, so the upstream's certificate cannot be verified.
  auto untrusting = build_http_agent(proxy_agent_timeouts);  // the system's roots only

  const auto started = std::chrono::steady_clock::now();
  auto no_answer = agent->send(AgentRequest{"GET", silent.origin() + "/"});
  ASSERT_FALSE(no_answer);
  EXPECT_EQ(no_answer.error().code, "timeout");
  // The one-second read limit, not the server's 30-second wait, ends this call.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);

  auto stalled = agent->send(AgentRequest{"GET", slow_body.origin() + "/"});
  ASSERT_TRUE(stalled);
  char piece[64];
  auto first = (*stalled)->read(piece);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string_view(piece, *first), "abc");
  // This read waits for the 7 missing bytes and passes the one-second read limit.
  auto second = (*stalled)->read(piece);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().code, "timeout");

  auto refused = agent->send(AgentRequest{"GET", "https://127.0.0.1:" + std::to_string(test::dead_port()) + "/"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "network");
  EXPECT_FALSE(refused.error().message.empty());

  auto unknown_authority = untrusting->send(AgentRequest{"GET", large.origin() + "/"});
  ASSERT_FALSE(unknown_authority);
  EXPECT_EQ(unknown_authority.error().code, "network");

  // An http URL aimed at the HTTPS upstream's port must fail; no error code is checked.
  auto plain_http = agent->send(AgentRequest{"GET", "http://127.0.0.1:" + std::to_string(large.port()) + "/"});
  ASSERT_FALSE(plain_http);

  // The cap is inclusive: 4999 is one byte short of the 5000-byte body and fails with too_large,
  // while 5000 fits.
  auto capped = agent->get(large.origin() + "/", GetLimits{4999, 10s});
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().code, "too_large");
  auto fits = agent->get(large.origin() + "/", GetLimits{5000, 10s});
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->body.size(), 5000u);

  auto patient = agent_with(proxy_agent_timeouts);  // read time-out 120 s
  const auto deadline_start = std::chrono::steady_clock::now();
  // The 1500 ms limit given to get bounds the whole call, even though this agent's read limit is
  // 120 s.
  auto late = patient->get(silent.origin() + "/", GetLimits{100, 1500ms});
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().code, "timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - deadline_start, 10s);
}

// The read time-out bounds each wait for data, not the time the caller
// takes between reads.
TEST(HttpAgent, ASlowReaderDoesNotTripTheReadTimeout) {
  // The pause of 1700 ms is longer than the 1 s read limit. The test sleeps 1500 ms of it before
  // reading again, so the agent itself waits only about 200 ms for "def".
  HttpsUpstream upstream([](UpstreamExchange& exchange) {
    exchange.write("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabc");
    exchange.wait_for_stop(1700ms);
    exchange.write("def");
  });
  auto agent = agent_with([](AgentSettings s) {
    s = proxy_agent_timeouts(std::move(s));
    s.read_timeout = 1s;
    return s;
  });
  auto answer = agent->send(AgentRequest{"GET", upstream.origin() + "/"});
  ASSERT_TRUE(answer);
  char piece[16];
  auto first = (*answer)->read(piece);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string_view(piece, *first), "abc");
  std::this_thread::sleep_for(1500ms);
  auto second = (*answer)->read(piece);
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(std::string_view(piece, *second), "def");
}

}  // namespace
}  // namespace velumora::agent
