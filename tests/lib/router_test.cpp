/*
 * Drives the running server through a test Harness and checks how the router splits requests among
 * the static web branch, the API proxy and the desktop routes. The static branch redirects the
 * bare root to /album, refuses malformed paths with 400, answers 404 for some exact names, and
 * otherwise falls back to the embedded index page or to a matching .html file. Each test builds
 * its own Harness, sends requests with get or request, and inspects the status, body and headers
 * of the result. The export tests also put jobs straight into the shared export table before
 * reading them through the route.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "lib/app_state.h"
#include "support/harness.h"
#include "web/asset_table.h"

namespace velumora::test {
namespace {

std::string index_html() { return *web::asset_get(web::embedded_assets(), "/index.html"); }

TEST(Router, StaticBranchNormalisesAndRefusesPaths) {
  Harness h;
  struct Case {
    std::string target;
    long status;
    std::string body;  // "" when not checked
  };
  // The rows set the path rules by example. "/", "//" and "/%2F" all redirect, while "/%2Fa" is
  // refused like "/a//b". An encoded backslash, NUL, DEL, a C1 control, empty segments and dot
  // segments all give 400. Some exact names give 404, while near spellings such as "/blogs",
  // "/apix" and "/API/x" fall back to the index, so those names match exactly and
  // case-sensitively.
  const Case cases[] = {
      {"/", 302, ""},
      {"//", 302, ""},
      {"/%2F", 302, ""},
      {"/a%5Cb", 400, "400"},
      {"/a%00", 400, "400"},
      {"/a%C2%85", 400, "400"},  // U+0085, a C1 control
      {"/a%7F", 400, "400"},
      {"/a//b", 400, "400"},
      {"/./a", 400, "400"},
      {"/a/..", 400, "400"},
      {"/%2Fa", 400, "400"},
      {"/assets/missing.js", 404, "404"},
      {"/blog", 404, "404"},
      {"/en/index.html", 404, "404"},
      {"/mua-goi/", 404, "404"},
      {"/album", 200, index_html()},
      {"/album/", 200, index_html()},
      {"/album/123", 200, index_html()},
      {"/__desktop", 200, index_html()},
      {"/apix", 200, index_html()},
      {"/blogs", 200, index_html()},
      {"/API/x", 200, index_html()},
      {"/index.html", 200, index_html()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto result = h.get(c.target);
    EXPECT_EQ(result.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(result.body, c.body);
    }
    // Every redirect in the table goes to /album and must not be stored by caches.
    if (c.status == 302) {
      EXPECT_EQ(result.header("Location"), "/album");
      EXPECT_EQ(result.header("Cache-Control"), "no-store");
    }
    if (c.status == 400 || c.status == 404) {
      EXPECT_EQ(result.header("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(result.header("X-Content-Type-Options"), "nosniff");
    }
  }
}

// A fallback page carries the index's own ETag, checked here against /index.html. That lets a
// cached copy validate under any path that falls back.
TEST(Router, PagesFallBackToTheIndexUnderItsOwnKey) {
  Harness h;
  const auto page = h.get("/album/123");
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(page.header("Cache-Control"), "no-cache");
  EXPECT_TRUE(page.header("Content-Security-Policy").has_value());
  EXPECT_EQ(page.header("ETag"), h.get("/index.html").header("ETag"));
}

TEST(Router, APageFoundUnderAnotherNameIsServedAsThatFile) {
  Harness h;
  const auto named = h.get("/setup.html");
  ASSERT_EQ(named.status, 200);
  // Both spellings must answer exactly as "/setup.html" does, with the same body, the same header
  // names and the same values for the four caching and security headers, rather than with the
  // index fallback.
  for (const char* path : {"/setup", "/setup/"}) {
    SCOPED_TRACE(path);
    const auto page = h.get(path);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.body, named.body);
    EXPECT_EQ(page.header_names(), named.header_names());
    for (const char* header : {"Content-Type", "Cache-Control", "ETag", "Content-Security-Policy"}) {
      EXPECT_EQ(page.header(header), named.header(header)) << header;
    }
  }
  EXPECT_EQ(named.header("Content-Type"), "text/html; charset=utf-8");
}

// Browsers fetch a page's manifest without credentials unless its link
// asks for them, and without the session cookie the gate refuses it.
TEST(Router, EveryManifestLinkAsksForTheSessionCookie) {
  Harness h;
  const HttpResult page = h.get("/album");
  ASSERT_EQ(page.status, 200);
  ASSERT_EQ(page.body, index_html());
  // Takes each whole <link ...> tag. The later patterns search only inside that tag, so attributes
  // of neighbouring elements never count.
  const std::regex link_element(R"(<link\b[^>]*>)", std::regex::icase);
  // The quote is optional, so an unquoted rel=manifest also counts, and the trailing \b keeps a
  // longer word such as "manifests" from matching.
  const std::regex manifest_rel(R"(\brel\s*=\s*"?manifest\b)", std::regex::icase);
  const std::regex href(R"re(\bhref\s*=\s*"([^"]*)")re", std::regex::icase);
  // Only the exact quoted value use-credentials passes. A bare crossorigin attribute means
  // anonymous in HTML and fails.
  const std::regex with_credentials(R"(\bcrossorigin\s*=\s*"use-credentials")", std::regex::icase);
  size_t manifests = 0;
  // Every embedded .html file is scanned, not only the index, so a manifest link on any page is
  // held to the same rule.
  for (const web::AssetEntry& entry : web::asset_iter(web::embedded_assets())) {
    if (!entry.key.ends_with(".html")) continue;
    const std::string html = *web::asset_get(web::embedded_assets(), entry.key);
    for (auto it = std::sregex_iterator(html.begin(), html.end(), link_element); it != std::sregex_iterator(); ++it) {
      const std::string element = it->str();
      if (!std::regex_search(element, manifest_rel)) continue;
      SCOPED_TRACE(std::string(entry.key) + ": " + element);
      ++manifests;
      EXPECT_TRUE(std::regex_search(element, with_credentials));
      std::smatch target;
      ASSERT_TRUE(std::regex_search(element, target, href));
      // What the link's credentials decide: with the cookie the manifest, without it a refusal.
      const HttpResult with_cookie = h.get(target[1].str(), {"Sec-Fetch-Site: same-origin"});
      EXPECT_EQ(with_cookie.status, 200);
      EXPECT_EQ(with_cookie.header("Content-Type"), "application/manifest+json; charset=utf-8");
      // http_get goes straight to the port without what h.get adds, so the identical request is
      // refused with 403. Together with the request above, this shows the cookie alone decides.
      EXPECT_EQ(http_get(h.port(), target[1].str(), {"Sec-Fetch-Site: same-origin"}).status, 403);
    }
  }
  EXPECT_GE(manifests, 1u);  // the application's page links one
}

TEST(Router, StaticBranchAcceptsOnlyGetAndHead) {
  Harness h;
  const auto post = h.request(HttpRequest{"POST", "/index.html", {}, "x"});
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.header("Allow"), "GET, HEAD");
  EXPECT_FALSE(post.header("Content-Type").has_value());
  EXPECT_EQ(post.body, "405");

  const auto get = h.get("/index.html");
  // HEAD must report the same length, ETag and policy as GET while sending no body. Its
  // Content-Length is compared with the size of the body GET returned.
  const auto head = h.request(HttpRequest{"HEAD", "/index.html", {}, std::nullopt});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
  EXPECT_EQ(head.header("Content-Length"), std::to_string(get.body.size()));
  EXPECT_EQ(head.header("ETag"), get.header("ETag"));
  EXPECT_EQ(head.header("Content-Security-Policy"), get.header("Content-Security-Policy"));
}

// "/api" and everything under "/api/" reach the proxy whatever the method,
// which refuses "/api" itself; other spellings are the web application's.
TEST(Router, ApiPathsGoToTheProxy) {
  Harness h;
  for (const std::string method : {"GET", "POST", "OPTIONS", "PATCH"}) {
    SCOPED_TRACE(method);
    const auto result = h.request(HttpRequest{method, "/api", {}, std::nullopt});
    EXPECT_EQ(result.status, 400);
    EXPECT_EQ(result.body, R"({"error":"bad_path"})");
  }
  // A path under "/api/" gets the proxy's JSON not_found, while "/API/x" shows that the prefix is
  // case-sensitive and falls through to the index.
  EXPECT_EQ(h.get("/api/admin").body, R"({"error":"not_found"})");
  EXPECT_EQ(h.get("/API/x").body, index_html());
}

TEST(Router, RoutesNotBuiltYetAnswerNotFound) {
  Harness h;
  struct Case {
    std::string method;
    std::string target;
  };
  // A single row. The HEAD guard below skips the body check for any HEAD row, since HEAD answers
  // carry no body.
  const Case cases[] = {
      {"GET", "/__desktop/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    const auto result = h.request(HttpRequest{c.method, c.target, {}, std::nullopt});
    EXPECT_EQ(result.status, 404);
    if (c.method != "HEAD") {
      EXPECT_EQ(result.body, R"({"error":"not_found"})");
    }
    EXPECT_EQ(result.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(result.header("Cache-Control"), "no-store");
  }
  // Other methods of the two byte routes reach the photo table, which
  // refuses them.
  for (const std::string method : {"HEAD", "POST"}) {
    for (const std::string op : {"file", "decoded"}) {
      SCOPED_TRACE(method + " " + op);
      // With an id query, each op under /__desktop/photos/ gives 405 for HEAD and POST, unlike the
      // unbuilt path above, which gives 404.
      EXPECT_EQ(h.request(HttpRequest{method, "/__desktop/photos/" + op + "?id=p_1", {}, std::nullopt}).status, 405);
    }
  }
}

// The fixture's Harness owns the server and its shared state. add_job inserts a fresh job under
// jobs_mutex, because the running server may read the table at the same time, and returns the job
// so the test can set its fields afterwards.
class ExportRead : public ::testing::Test {
 protected:
  // Registers a job as the export writer would; answers its id.
  std::shared_ptr<exporting::ExportJob> add_job(const std::string& id) {
    auto job = std::make_shared<exporting::ExportJob>();
    std::lock_guard lock(h.state().api.exports.jobs_mutex);
    h.state().api.exports.jobs[id] = job;
    return job;
  }
  Harness h;
};

TEST_F(ExportRead, AnswersTheFinishedFileAndLeavesTheJobAsItWas) {
  auto job = add_job("0123456789abcdef01234567");
  const auto file = h.state().api.exports.tmp_dir / "0123456789abcdef01234567.tmp";
  const std::string content = "II*\0 finished export bytes" + std::string(100000, 'p');
  std::ofstream(file, std::ios::binary) << content;
  job->done = true;
  job->temp_path = file;
  job->bytes_written = content.size();
  // The file is read twice to show that a read neither consumes the file nor retires the job: the
  // second read answers the same bytes.
  for (int i = 0; i < 2; ++i) {
    const auto result = h.get("/__desktop/export/read?job=0123456789abcdef01234567");
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, content);
    // Content-Type must be the first header sent, not merely present.
    EXPECT_EQ(result.header_names()[0], "Content-Type");
    EXPECT_EQ(result.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(result.header("Cache-Control"), "no-store");
    EXPECT_EQ(result.header("Content-Length"), std::to_string(content.size()));
  }
  // A read stamps last_access at or above kStampBase and leaves temp_path set, so the file stays
  // available for a later read.
  EXPECT_GE(job->last_access.load(), exporting::kStampBase);
  EXPECT_TRUE(job->temp_path.has_value());
}

TEST_F(ExportRead, RefusesWhatCannotBeRead) {
  auto open_job = add_job("aaaaaaaaaaaaaaaaaaaaaaaa");
  auto saved_job = add_job("bbbbbbbbbbbbbbbbbbbbbbbb");
  saved_job->done = true;
  auto gone_job = add_job("cccccccccccccccccccccccc");
  gone_job->gone = true;
  auto lost_file = add_job("dddddddddddddddddddddddd");
  lost_file->done = true;
  lost_file->temp_path = h.state().api.exports.tmp_dir / "missing.tmp";
  struct Case {
    std::string query;
    long status;
    std::string body;
  };
  // A missing or empty job gives 400. An unknown id, the uppercase spelling of a known id (ids are
  // not case-folded), a done job without temp_path and a job marked gone all give 404 gone. A job
  // still running gives 409 state, and a done job whose file is missing gives 500 io.
  const Case cases[] = {
      {"", 400, R"({"error":"bad_request"})"},
      {"?job=", 400, R"({"error":"bad_request"})"},
      {"?job=ffffffffffffffffffffffff", 404, R"({"error":"gone"})"},
      {"?job=AAAAAAAAAAAAAAAAAAAAAAAA", 404, R"({"error":"gone"})"},
      {"?job=aaaaaaaaaaaaaaaaaaaaaaaa", 409, R"({"error":"state"})"},
      {"?job=bbbbbbbbbbbbbbbbbbbbbbbb", 404, R"({"error":"gone"})"},
      {"?job=cccccccccccccccccccccccc", 404, R"({"error":"gone"})"},
      {"?job=dddddddddddddddddddddddd", 500, R"({"error":"io"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto result = h.get("/__desktop/export/read" + c.query);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.body);
  }
  // Any other method goes to the desktop services, which know "read" as a GET.
  const auto post = h.request(HttpRequest{"POST", "/__desktop/export/read?job=aaaaaaaaaaaaaaaaaaaaaaaa", {}, ""});
  // The route matches any method, but the desktop services answer POST with a JSON 405 rather than
  // the static branch's plain "405".
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.body, R"({"error":"method_not_allowed"})");
}

}  // namespace
}  // namespace velumora::test
