/*
 * Checks how asset_lookup turns a request path into an embedded file: an exact key, "name" to
 * "name.html", a folder to its "index.html", and the index page as a fallback only for paths
 * ending in ".html". It never decodes percent escapes itself. Each table comes from
 * FixtureTable::from_files. Each case compares either the bytes found or the key reported.
 */
#include <gtest/gtest.h>

#include "web/asset_fixture.h"
#include "web/assets.h"

namespace velumora::web {
namespace {

using test::FixtureTable;

const std::string kIndex = "<!doctype html><title>Velumora</title>";
const std::string kGuide = "<!doctype html><title>Hướng dẫn</title>";
const std::string kDocs = "<!DOCTYPE html><p>docs</p>";
const std::string kNotes = "  <HTML>a page without extension</HTML>";
const std::string kScript = "console.log(1)";

TEST(AssetLookup, FindsFilesPagesAndOnlyNamedHtmlFallsBack) {
  const auto fixture = FixtureTable::from_files({
      {"/index.html", kIndex},
      {"/guide.html", kGuide},
      {"/docs/index.html", kDocs},
      {"/notes", kNotes},
      {"/assets/app.js", kScript},
      {"/copy.txt", kIndex},  // same bytes as the index page
      {"/50%.txt", "half"},
  });
  // A path, and the bytes it must find, or nullopt when the lookup must answer nothing.
  struct Case {
    std::string_view path;
    std::optional<std::string> bytes;
  };
  const Case cases[] = {
      {"", kIndex},
      {"index.html", kIndex},
      {"/index.html", kIndex},  // one leading "/" is removed
      {"guide", kGuide},
      {"guide.html", kGuide},
      {"gui%64e", std::nullopt},  // the caller decodes, once
      {"docs", kDocs},
      {"docs/", kDocs},
      {"notes", kNotes},  // HTML by content, but not the index page
      {"assets/app.js", kScript},
      {"50%.txt", "half"},
      {"50%25.txt", std::nullopt},
      {"x.html", kIndex},  // a missing page ending in ".html"
      {"assets/x.html", kIndex},
      {"album", std::nullopt},  // no such asset: the router decides
      {"album/123", std::nullopt},
      {"assets/missing.js", std::nullopt},
      {"copy.txt", std::nullopt},  // indistinguishable from the fallback
      {"Guide", std::nullopt},
      {"docs//", std::nullopt},  // only one trailing "/" is removed
      {"\xFF", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto found = asset_lookup(fixture.table(), c.path);
    // Mapping a hit to its bytes and a miss to nullopt lets one comparison cover both outcomes.
    EXPECT_EQ(found ? std::optional(found->bytes) : std::nullopt, c.bytes);
  }
}

// With no "/index.html" in the table, exact keys still resolve. The extensionless page name and
// the empty path get nothing.
TEST(AssetLookup, WithoutIndexPageHtmlAnswersAreRefused) {
  const auto fixture = FixtureTable::from_files({{"/guide.html", kGuide}, {"/app.js", kScript}});
  EXPECT_FALSE(asset_lookup(fixture.table(), "guide"));
  EXPECT_EQ(asset_lookup(fixture.table(), "guide.html")->bytes, kGuide);
  EXPECT_EQ(asset_lookup(fixture.table(), "app.js")->bytes, kScript);
  EXPECT_FALSE(asset_lookup(fixture.table(), ""));
}

TEST(AssetLookup, EmptyTableAnswersNothing) {
  const AssetTable empty{};
  EXPECT_FALSE(asset_lookup(empty, ""));
  EXPECT_FALSE(asset_lookup(empty, "index.html"));
}

// The lookup also reports which key matched, so "docs" reports "/docs/index.html" and a missing
// "x.html" reports the fallback's key. The backslash key is kept as given.
TEST(AssetLookup, AnswersTheKeyOfTheFileFound) {
  const auto fixture = FixtureTable::from_files({{"/index.html", kIndex}, {"/guide.html", kGuide},
                                                 {"/docs/index.html", kDocs}, {"/a\\b.txt", "odd"}});
  struct Case {
    std::string_view path;
    std::string_view key;
  };
  const Case cases[] = {{"", "/index.html"},          {"guide", "/guide.html"}, {"guide.html", "/guide.html"},
                        {"docs", "/docs/index.html"}, {"x.html", "/index.html"}, {"a\\b.txt", "/a\\b.txt"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto found = asset_lookup(fixture.table(), c.path);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->key, c.key);
  }
  EXPECT_FALSE(asset_lookup(fixture.table(), "a%5Cb.txt"));  // never decoded a second time
}

}  // namespace
}  // namespace velumora::web
