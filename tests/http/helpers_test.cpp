/*
 * Table-driven checks of the HTTP helpers: splitting a URL into path and query, percent decoding
 * with optional plus-as-space, finding the first matching query parameter, two unsigned integer
 * readers with different ranges, matching the dev API folder, and the headers and JSON text of
 * built responses. Each case loop uses SCOPED_TRACE so a failure names its input.
 */
#include "http/helpers.h"

#include <gtest/gtest.h>

namespace velumora::http {
namespace {

TEST(SplitUrl, CutsAtHashThenQuestionMark) {
  struct Case {
    std::string_view target, path, query;
  };
  // The fragment is cut before the query. In "/a#f?x=1" the "?" lies inside the fragment, so the
  // query is empty. Only the first "?" splits, so "/a?b?c" leaves "b?c".
  const Case cases[] = {
      {"/a/b?x=1&y=2#frag", "/a/b", "x=1&y=2"},
      {"/a#f?x=1", "/a", ""},
      {"/a?", "/a", ""},
      {"/a?b?c", "/a", "b?c"},
      {"/plain", "/plain", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const auto [path, query] = split_url(c.target);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(query, c.query);
  }
}

TEST(PercentDecode, DecodesValidEscapesAndKeepsTheRest) {
  struct Case {
    std::string_view in;
    bool plus;
    std::string_view out;
  };
  // Malformed escapes stay as text: in "%%41" the first "%" is kept and "%41" becomes "A". Decoded
  // bytes that are not valid UTF-8, like "%FF", come out as U+FFFD (EF BF BD), while "%00" yields
  // a real NUL byte.
  const Case cases[] = {
      {"%41%2f", false, "A/"},
      {"100%", false, "100%"},
      {"%4", false, "%4"},
      {"%G1", false, "%G1"},
      {"%%41", false, "%A"},
      {"%C3%A9", false, "\xC3\xA9"},
      {"%FF", false, "\xEF\xBF\xBD"},
      {"a+b", true, "a b"},
      {"a+b", false, "a+b"},
      {"%2B", true, "+"},
      {"%00", false, std::string_view("\0", 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(percent_decode(c.in, c.plus), c.out);
  }
}

TEST(QueryParam, FindsTheFirstMatchingDecodedName) {
  struct Case {
    std::string_view query, name;
    std::optional<std::string> value;
  };
  // The first match wins, and a name with no "=" gives an empty value. Names are decoded before
  // they are compared. The value runs from the first "=" to the end, so "x=1=2" gives "1=2".
  const Case cases[] = {
      {"job=abc&job=def", "job", "abc"},
      {"flag&x=1", "flag", ""},
      {"x=1", "y", std::nullopt},
      {"na%6De=v", "name", "v"},
      {"q=a+b%2Bc", "q", "a b+c"},
      {"a%3Db=1", "a=b", "1"},  // the split at "=" comes before decoding
      {"a%3Db=1", "a", std::nullopt},
      {"", "x", std::nullopt},
      {"&&x=2", "x", "2"},
      {"x=1=2", "x", "1=2"},
      {"=v", "", "v"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.query) + " / " + std::string(c.name));
    EXPECT_EQ(query_param(c.query, c.name), c.value);
  }
}

TEST(QueryU32, AcceptsOneTo65535Only) {
  struct Case {
    std::string_view query;
    std::optional<uint32_t> value;
  };
  // Zero and anything over 65535 are refused, as are decoded spaces, trailing text and values past
  // 32 bits. One leading sign is accepted, raw or as %2B/%2b. Leading zeros are read, so "0012"
  // gives 12.
  const Case cases[] = {
      {"w=0", std::nullopt},     {"w=65536", std::nullopt}, {"w=-1", std::nullopt},
      {"w=%205", std::nullopt},  {"w=5px", std::nullopt},   {"w=", std::nullopt},
      {"w=%2B", std::nullopt},   {"w=65535", 65535},        {"w=%2B12", 12},
      {"w=0012", 12},            {"w=1", 1},                {"w=99999999999", std::nullopt},
      {"w=4294967296", std::nullopt}, {"h=5", std::nullopt},
      // One leading "+", raw (which decoding would turn into a space) or
      // encoded; a space is no sign.
      {"w=+12", 12},             {"w=+", std::nullopt},     {"w=++12", std::nullopt},
      {"w=%2b12", 12},           {"w=%2B%2B12", std::nullopt}, {"w=+%2B12", std::nullopt},
      {"w=%2012", std::nullopt}, {"w=+%31%32", 12},         {"w=12+", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(query_u32(c.query, "w"), c.value);
  }
}

TEST(QueryDecimalU32, ReadsTheWholeUnsignedRange) {
  struct Case {
    std::string_view query;
    std::optional<uint32_t> value;
  };
  // Unlike query_u32, this accepts zero and values from 65536 up to 4294967295; a bare "w" with no
  // "=" gives no number.
  const Case cases[] = {
      {"w=0", 0u},   {"w=65536", 65536u}, {"w=4294967295", 4294967295u}, {"w=4294967296", std::nullopt},
      {"w=+0", 0u},  {"w=-1", std::nullopt}, {"w=", std::nullopt},        {"w", std::nullopt},
      {"x=1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(query_decimal_u32(c.query, "w"), c.value);
  }
}

TEST(IsDevApiPath, MatchesTheFolderAndBelow) {
  EXPECT_TRUE(is_dev_api_path("/api/dev"));
  EXPECT_TRUE(is_dev_api_path("/api/dev/x"));
  // Matching stops at a path segment: "/api/devices" shares the prefix but is not under the
  // folder.
  EXPECT_FALSE(is_dev_api_path("/api/devices"));
  EXPECT_FALSE(is_dev_api_path("/api/de"));
}

TEST(JsonResponse, WritesSortedCompactTextWithShortEscapes) {
  Json value = Json::object();
  value["b"] = 1;
  value["a"] = "x/y\n\x01\x7f\xC3\xA9";
  const Response response = json_response(201, value);
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, "{\"a\":\"x/y\\n\\u0001\x7f\xC3\xA9\",\"b\":1}");
  ASSERT_EQ(response.headers.size(), 2u);
  EXPECT_EQ(response.headers[0].name, "Content-Type");
  EXPECT_EQ(response.headers[0].value, "application/json; charset=utf-8");
  EXPECT_EQ(response.headers[1].name, "Cache-Control");
  EXPECT_EQ(response.headers[1].value, "no-store");
}

TEST(JsonResponse, NeverThrowsOnInvalidUtf8) {
  Json value = Json::object();
  value["k"] = std::string("bad\xFF");
  // A stray 0xFF and a lone lead byte 0xC3 both become U+FFFD instead of causing a failure.
  EXPECT_EQ(json_response(200, value).body, "{\"k\":\"bad\xEF\xBF\xBD\"}");
  EXPECT_EQ(json_text(json_string("\xC3")), "\"\xEF\xBF\xBD\"");
}

TEST(StatusResponse, HasThePlainTextHeaders) {
  const Response response = status_response(404, "404");
  EXPECT_EQ(response.body, "404");
  ASSERT_EQ(response.headers.size(), 3u);
  EXPECT_EQ(response.headers[0].value, "text/plain; charset=utf-8");
  EXPECT_EQ(response.headers[1].value, "no-store");
  // Unlike json_response, plain-text responses carry a third header.
  EXPECT_EQ(response.headers[2].name, "X-Content-Type-Options");
  EXPECT_EQ(response.headers[2].value, "nosniff");
}

}  // namespace
}  // namespace velumora::http
