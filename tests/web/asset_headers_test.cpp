/*
 * Pins down the header values computed for an asset key. The content type comes from the extension
 * of the last path component, and Cache-Control from the first matching path rule. The ETag comes
 * from a digest of the bytes, and a further check decides whether an If-None-Match value matches
 * that ETag.
 */
#include "web/asset_headers.h"

#include <gtest/gtest.h>

namespace velumora::web {
namespace {

TEST(ContentTypeFor, TypesByLowerCasedExtensionOfTheLastComponent) {
  struct Case {
    std::string_view key;
    std::string_view type;
  };
  // Only text types get a charset. An unknown extension, a name whose only dot is its first
  // character, or a key ending in a dot or a slash falls back to octet-stream.
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/app.JS", "text/javascript; charset=utf-8"},
      {"/assets/worker.mjs", "text/javascript; charset=utf-8"},
      {"/assets/app.Css", "text/css; charset=utf-8"},
      {"/data/a.b.JSON", "application/json; charset=utf-8"},
      {"/manifest.webmanifest", "application/manifest+json; charset=utf-8"},
      {"/models/mediapipe/vision.wasm", "application/wasm"},
      {"/favicon.svg", "image/svg+xml"},
      {"/icons/icon-192.png", "image/png"},
      {"/samples/a.jpg", "image/jpeg"},
      {"/samples/b.JPEG", "image/jpeg"},
      {"/x.gif", "image/gif"},
      {"/setup/a.webp", "image/webp"},
      {"/x.avif", "image/avif"},
      {"/favicon.ico", "image/x-icon"},
      {"/fonts/a.woff", "font/woff"},
      {"/fonts/a.woff2", "font/woff2"},
      {"/fonts/a.ttf", "font/ttf"},
      {"/fonts/a.otf", "font/otf"},
      {"/fonts/OFL.txt", "text/plain; charset=utf-8"},
      {"/samples/CREDITS.md", "text/plain; charset=utf-8"},
      {"/icons/browserconfig.xml", "application/xml; charset=utf-8"},
      {"/a.mp4", "video/mp4"},
      {"/a.webm", "video/webm"},
      // Everything below is application/octet-stream.
      {"/assets/app.js.map", "application/octet-stream"},
      {"/page.htm", "application/octet-stream"},
      {"/models/face.tflite", "application/octet-stream"},
      {"/LICENSE", "application/octet-stream"},
      {"/.hidden", "application/octet-stream"},     // the only "." starts the name
      {"/dir.d/name", "application/octet-stream"},  // a dot in a folder does not count
      {"/a/..", "application/octet-stream"},
      {"/a.", "application/octet-stream"},  // empty extension
      {"/folder/", "application/octet-stream"},
      {"", "application/octet-stream"},
      {"no-slash.png", "image/png"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(content_type_for(c.key), c.type);
  }
}

TEST(CacheControlFor, FirstMatchingRuleWins) {
  // 31536000 seconds is 365 days, 2592000 is 30 days and 86400 is one day.
  constexpr std::string_view kYear = "public, max-age=31536000, immutable";
  constexpr std::string_view kMonth = "public, max-age=2592000";
  constexpr std::string_view kDay = "public, max-age=86400";
  struct Case {
    std::string_view key;
    std::string_view value;
  };
  // Order matters: "/assets/page.html" takes the year rule before any .html rule. The prefixes
  // need their trailing slash, so "/library" and "/assets" fall to one day, as does "/Assets/",
  // because matching is case-sensitive.
  const Case cases[] = {
      {"/assets/app-1234.js", kYear},
      {"/assets/page.html", kYear},
      {"/library/typo/a.svg", kMonth},
      {"/library/", kMonth},
      {"/library", kDay},
      {"/library.html", "no-cache"},
      {"/samples/a.jpg", kMonth},
      {"/brand/mark.svg", kMonth},
      {"/icons/browserconfig.xml", kMonth},
      {"/index.html", "no-cache"},
      {"/sitemap.xml", "no-cache"},
      {"/robots.txt", kDay},
      {"/assets", kDay},
      {"/Assets/app.js", kDay},
      {"/fonts/a.woff", kDay},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(cache_control_for(c.key), c.value);
  }
}

TEST(MakeEtag, QuotesTwentyFourHexDigitsOfTheDigest) {
  EXPECT_EQ(make_etag(""), "\"e3b0c44298fc1c149afbf4c8\"");
  EXPECT_EQ(make_etag("abc"), "\"ba7816bf8f01cfea414140de\"");
  // Twenty-four hex digits plus the two quotes give 26 characters for any input, including NUL and
  // 0xFF bytes.
  EXPECT_EQ(make_etag(std::string("\0\xFF", 2)).size(), 26u);
}

TEST(IfNoneMatchHits, MatchesStarOrAListedTag) {
  const std::string etag = "\"ba7816bf8f01cfea414140de\"";
  struct Case {
    std::string value;
    bool hits;
  };
  // A tag may carry any number of upper-case W/ prefixes, which are ignored; otherwise the
  // comparison is exact, so a change of case, missing quotes or an unclosed quote all miss. "*"
  // hits only when it is the whole trimmed value.
  const Case cases[] = {
      {"*", true},
      {" \t* ", true},
      {etag, true},
      {" W/" + etag + " ", true},
      {"W/W/" + etag, true},
      {"\"other\", " + etag, true},
      {"\"other\",W/" + etag + ",\"third\"", true},
      {etag + ",", true},
      {"*, " + etag, true},  // not a lone "*", but the list names the tag
      {"\"other\", *", false},
      {"\"BA7816BF8F01CFEA414140DE\"", false},
      {"ba7816bf8f01cfea414140de", false},  // quotes are part of the tag
      {"w/" + etag, false},
      {"", false},
      {" , ", false},
      {"\"ba7816bf8f01cfea414140de", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(if_none_match_hits(c.value, etag), c.hits);
  }
}

}  // namespace
}  // namespace velumora::web
