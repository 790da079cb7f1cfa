/*
 * Tests serve_asset, which answers a key's bytes with a fixed set of headers in a fixed order. It
 * adds a Content-Security-Policy only for keys ending in lower-case ".html". It answers 304 with
 * an empty body when If-None-Match matches the bytes' ETag. is_website_path is checked separately
 * against the site folders it reserves.
 */
#include <gtest/gtest.h>

#include "web/asset_headers.h"
#include "web/assets.h"

namespace velumora::web {
namespace {

// Names in the order sent, with duplicates kept, so header order takes part in the comparison.
std::vector<std::string> header_names(const server::Response& response) {
  std::vector<std::string> names;
  for (const auto& header : response.headers) names.push_back(header.name);
  return names;
}

// The value of the first header with exactly this name, compared case-sensitively, or nullopt.
std::optional<std::string> header(const server::Response& response, std::string_view name) {
  for (const auto& h : response.headers) {
    if (h.name == name) return h.value;
  }
  return std::nullopt;
}

// The headers every answer carries, 200 or 304, in this order. A page's 200 answer adds the policy
// after them.
const std::vector<std::string> kFiveHeaders = {"Content-Type", "Cache-Control", "ETag", "X-Content-Type-Options",
                                               "Referrer-Policy"};

TEST(ServeAsset, PageGetsHeadersInOrderBodyAndPolicy) {
  const std::string page = "<!doctype html><script>go()</script>";
  const auto response = serve_asset("/index.html", page, std::nullopt);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, page);
  auto names = kFiveHeaders;
  names.push_back("Content-Security-Policy");
  EXPECT_EQ(header_names(response), names);
  EXPECT_EQ(header(response, "Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(header(response, "Cache-Control"), "no-cache");
  EXPECT_EQ(header(response, "ETag"), make_etag(page));
  EXPECT_EQ(header(response, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(header(response, "Referrer-Policy"), "same-origin");
  EXPECT_NE(header(response, "Content-Security-Policy")->find("'wasm-unsafe-eval' 'sha256-"), std::string::npos);
}

TEST(ServeAsset, OnlyHtmlKeysGetAPolicy) {
  struct Case {
    std::string_view key;
    bool has_policy;
  };
  const Case cases[] = {
      {"/assets/embedded.html", true}, {"/setup.html", true}, {"/icons/browserconfig.xml", false},
      {"/assets/app.js", false},       {"/page.HTML", false}, {"/page.htm", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const auto response = serve_asset(c.key, "<script>x</script>", std::nullopt);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(header(response, "Content-Security-Policy").has_value(), c.has_policy);
  }
}

TEST(ServeAsset, MatchingIfNoneMatchAnswers304WithoutBodyOrPolicy) {
  const std::string page = "<html><script>a()</script></html>";
  const std::string etag = make_etag(page);
  // Each counts as a match: the exact tag, its weak "W/" form, "*", and a list that contains the
  // tag.
  for (const std::string& value : {etag, "W/" + etag, std::string("*"), "\"x\", " + etag}) {
    SCOPED_TRACE(value);
    const auto response = serve_asset("/index.html", page, value);
    EXPECT_EQ(response.status, 304);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(header_names(response), kFiveHeaders);
    EXPECT_EQ(header(response, "ETag"), etag);
  }
  // An empty value or a different tag gives the full answer, with body and policy.
  for (const std::string& value : {std::string(), std::string("\"stale\"")}) {
    SCOPED_TRACE(value);
    const auto response = serve_asset("/index.html", page, value);
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, page);
    EXPECT_TRUE(header(response, "Content-Security-Policy").has_value());
  }
}

TEST(ServeAsset, AnyBytesAreServed) {
  // The length is passed explicitly because the bytes start with a NUL, which would otherwise end
  // the string at once.
  const std::string bytes("\0\xFF<script>\xC3(</script", 21);
  const auto response = serve_asset("/odd.html", bytes, std::nullopt);
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, bytes);
  EXPECT_EQ(header(response, "ETag")->size(), 26u);
}

// A path is reserved only if it equals a site folder or continues it with "/". Case must match
// exactly, there is a single leading "/", and longer names sharing the prefix do not count.
TEST(IsWebsitePath, ReservesTheSiteFoldersExactly) {
  struct Case {
    std::string_view path;
    bool reserved;
  };
  const Case cases[] = {
      {"/en", true},
      {"/en/", true},
      {"/en/pricing", true},
      {"/blog", true},
      {"/blog/a/b", true},
      {"/huong-dan", true},
      {"/phien-ban/1.3", true},
      {"/chinh-sach", true},
      {"/mua-goi/", true},
      {"/enx", false},
      {"/blogs", false},
      {"/EN", false},
      {"/Blog/a", false},
      {"/album", false},
      {"/", false},
      {"", false},
      {"en", false},
      {"//en", false},
      {"/en.html", false},
      {"/assets/en", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(is_website_path(c.path), c.reserved);
  }
}

}  // namespace
}  // namespace velumora::web
