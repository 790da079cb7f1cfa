// The update routes through the real server, with a key pair made at test
// time and the manifest on a local HTTPS server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "config/build_constants.h"
#include "support/harness.h"
#include "update/checker.h"
#include "update/manifest_server.h"

namespace velumora::test {
namespace {

using namespace std::chrono_literals;

HttpResult post(Harness& h, const std::string& route) {
  return h.request(HttpRequest{"POST", "/__desktop/" + route, {}, std::string()});
}

HarnessOptions with_key(const TestSigner& signer) {
  HarnessOptions options;
  options.update_key_base64 = signer.key_base64();
  return options;
}

constexpr std::string_view kIdle =
    R"({"current":"1.3.0","error":null,"latest":null,"manual":true,"progress":null,"state":"idle"})";
constexpr std::string_view kAvailable =
    R"({"current":"1.3.0","error":null,"latest":{"notesEn":["Export fixes","Faster"],)"
    R"("notesVi":["Sửa lỗi xuất tệp","Nhanh hơn"],"size":123456789,"version":"1.4.0"},)"
    R"("manual":true,"progress":null,"state":"available"})";

// Polls the route update until it shows `state` or 60 s pass.
HttpResult poll_until(Harness& h, std::string_view state) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    HttpResult result = h.get("/__desktop/update");
    const auto status = parse_json(result.body);
    if ((status && (*status)["state"] == state) || std::chrono::steady_clock::now() > deadline) return result;
    std::this_thread::sleep_for(10ms);
  }
}

// A program whose update check finds version 1.4.0, signed with the key
// it trusts.
struct OfferedUpdate {
  OfferedUpdate() {
    server.serve(200, manifest_text(signer.sign(sample_entry("1.4.0"))));
    fetch_from(*h.state().api.update, server);
    h.state().api.update->site_origin = std::string(kTestSite);
  }
  TestSigner signer;
  ManifestServer server;
  Harness h{with_key(signer)};
};

TEST(UpdateRoutes, CheckThenPollReachesAvailable) {
  OfferedUpdate offered;
  Harness& h = offered.h;
  ManifestServer& server = offered.server;

  EXPECT_EQ(h.get("/__desktop/update").body, kIdle);
  const HttpResult checked = post(h, "update/check");
  EXPECT_EQ(checked.status, 200);
  const auto status = parse_json(checked.body);
  ASSERT_TRUE(status);
  EXPECT_TRUE((*status)["state"] == "idle" || (*status)["state"] == "checking" || (*status)["state"] == "available");

  const HttpResult polled = poll_until(h, "available");
  EXPECT_EQ(polled.status, 200);
  EXPECT_EQ(polled.body, kAvailable);
  EXPECT_EQ(server.requests(), 1u);
}

TEST(UpdateRoutes, CheckWithoutAKeyStaysIdle) {
  Harness h;  // the default build has no key
  EXPECT_FALSE(h.state().api.update->key);
  const HttpResult checked = post(h, "update/check");
  EXPECT_EQ(checked.status, 200);
  EXPECT_EQ(checked.body, kIdle);
}

TEST(UpdateRoutes, StartOpensTheDownloadPageOnlyWithAnEntry) {
  OfferedUpdate offered;
  Harness& h = offered.h;

  HttpResult started = post(h, "update/start");
  EXPECT_EQ(started.status, 409);
  EXPECT_EQ(started.body, R"({"ok":false,"reason":"no_update"})");
  EXPECT_TRUE(h.opener().opened().empty());

  (void)post(h, "update/check");
  ASSERT_EQ(poll_until(h, "available").body, kAvailable);
  started = post(h, "update/start");
  EXPECT_EQ(started.status, 200);
  EXPECT_EQ(started.body, kAvailable);
  EXPECT_EQ(h.opener().opened(), std::vector<std::string>{"https://site.invalid/tai-xuong/#mac"});

  h.opener().fails = true;
  started = post(h, "update/start");
  EXPECT_EQ(started.status, 409);
  EXPECT_EQ(started.body, R"({"ok":false,"reason":"open"})");
}

TEST(UpdateRoutes, ApplyOpensTheDownloadPageUnlessExporting) {
  Harness h;  // needs neither a key nor an entry
  const std::string page = std::string(build::kSiteOrigin) + "/tai-xuong/#mac";

  h.state().api.busy.exporting = true;
  HttpResult applied = post(h, "update/apply");
  EXPECT_EQ(applied.status, 409);
  EXPECT_EQ(applied.body, R"({"ok":false,"reason":"busy"})");
  EXPECT_TRUE(h.opener().opened().empty());

  h.state().api.busy.exporting = false;
  applied = post(h, "update/apply");
  EXPECT_EQ(applied.status, 200);
  EXPECT_EQ(applied.body, R"({"manual":true,"ok":true})");
  EXPECT_EQ(h.opener().opened(), std::vector<std::string>{page});

  h.clock().advance(update::kApplyOpenWindow);
  h.opener().fails = true;
  applied = post(h, "update/apply");
  EXPECT_EQ(applied.status, 500);
  EXPECT_EQ(applied.body, R"({"ok":false,"reason":"open"})");
}

// update/apply starts at most one opener per 5 s on the program's clock,
// however quickly the last one ended (the fake's end at once, as xdg-open
// usually does): further calls start none and answer as if they had.
TEST(UpdateRoutes, ApplyStartsAtMostOneOpenerPerFiveSeconds) {
  Harness h;
  constexpr std::string_view kOpened = R"({"manual":true,"ok":true})";

  // Eight calls a second apart open the page at 0 s and 5 s.
  for (int second = 0; second < 8; ++second) {
    SCOPED_TRACE(second);
    EXPECT_EQ(post(h, "update/apply").body, kOpened);
    h.clock().advance(1s);
  }
  EXPECT_EQ(h.opener().opened().size(), 2u);

  // A burst at once starts one.
  h.clock().advance(5s);
  std::vector<std::thread> callers;
  std::vector<HttpResult> answers(24);
  for (size_t i = 0; i < answers.size(); ++i) {
    callers.emplace_back([&h, &answers, i] { answers[i] = post(h, "update/apply"); });
  }
  for (auto& caller : callers) caller.join();
  for (const HttpResult& answer : answers) {
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, kOpened);
  }
  EXPECT_EQ(h.opener().opened().size(), 3u);
  h.clock().advance(4999ms);
  EXPECT_EQ(post(h, "update/apply").body, kOpened);
  EXPECT_EQ(h.opener().opened().size(), 3u);
  h.clock().advance(1ms);
  EXPECT_EQ(post(h, "update/apply").body, kOpened);
  EXPECT_EQ(h.opener().opened().size(), 4u);

  // A start that failed holds nothing back.
  h.clock().advance(5s);
  h.opener().fails = true;
  EXPECT_EQ(post(h, "update/apply").status, 500);
  h.opener().fails = false;
  EXPECT_EQ(post(h, "update/apply").body, kOpened);
  EXPECT_EQ(post(h, "update/apply").body, kOpened);
  EXPECT_EQ(h.opener().opened().size(), 6u);
}

TEST(UpdateRoutes, NamesThenMethods) {
  Harness h;
  struct Case {
    std::string method;
    std::string route;
    long status;
  };
  const Case cases[] = {
      {"GET", "update", 200},          {"POST", "update", 405},        {"HEAD", "update", 405},
      {"GET", "update/check", 405},    {"GET", "update/start", 405},   {"GET", "update/apply", 405},
      {"POST", "update/", 404},        {"POST", "update/download", 404}, {"GET", "Update", 404},
      {"POST", "update/check/", 404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.route);
    const std::optional<std::string> body = c.method == "POST" ? std::optional<std::string>("") : std::nullopt;
    EXPECT_EQ(h.request(HttpRequest{c.method, "/__desktop/" + c.route, {}, body}).status, c.status);
  }
  // Outside the normal run mode the update routes do not exist. The mode is
  // fixed at start-up; it is set here while no request runs.
  h.state().api.install.mode = desktop_api::RunMode::kInstall;
  EXPECT_EQ(h.get("/__desktop/update").status, 404);
  EXPECT_EQ(post(h, "update/check").status, 404);
}

}  // namespace
}  // namespace velumora::test
