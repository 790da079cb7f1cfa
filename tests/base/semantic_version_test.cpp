/*
 * Tests semantic versions as a round trip: each accepted text parses into its major, minor, patch,
 * pre-release and build fields and formats back identically, while every malformed text yields no
 * value.
 */
#include "base/semantic_version.h"

#include <gtest/gtest.h>

namespace velumora {
namespace {

TEST(SemanticVersion, ParsesWhatSemVerAllowsAndFormatsItBack) {
  struct Case {
    std::string text;
    SemanticVersion version;
  };
  const Case cases[] = {
      {"1.3.0", {1, 3, 0, "", ""}},
      {"0.0.0", {0, 0, 0, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.0.0-alpha", {1, 0, 0, "alpha", ""}},
      {"1.0.0-alpha.1", {1, 0, 0, "alpha.1", ""}},
      {"1.0.0-0.3.7", {1, 0, 0, "0.3.7", ""}},
      {"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
      {"1.0.0+20130313144700", {1, 0, 0, "", "20130313144700"}},
      {"1.0.0-beta+exp.sha.5114f85", {1, 0, 0, "beta", "exp.sha.5114f85"}},
      {"1.0.0+001", {1, 0, 0, "", "001"}},  // build identifiers may have leading zeros
      {"18446744073709551615.0.0", {UINT64_MAX, 0, 0, "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_semantic_version(c.text);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, c.version);
    // Byte-for-byte equality shows a parsed version keeps enough to rebuild its text, such as the
    // build digits "001".
    EXPECT_EQ(format_semantic_version(*parsed), c.text);
  }
}

TEST(SemanticVersion, RefusesEverythingElse) {
  // Refused: wrong part counts, leading zeros in numbers or numeric pre-release identifiers, empty
  // identifiers, surrounding space or newline, signs, disallowed characters, and a major one past
  // UINT64_MAX.
  const std::string cases[] = {
      "", "1", "1.3", "1.3.0.1", "01.3.0", "1.03.0", "1.3.00", "v1.3.0", " 1.3.0", "1.3.0 ", "1..0", ".1.3",
      "1.3.", "1.3.0-", "1.3.0+", "1.3.0-01", "1.3.0-a..b", "1.3.0-a_b", "1.3.0+a+b", "1.3.0-é", "-1.3.0",
      "1.-3.0", "+1.3.0", "18446744073709551616.0.0", "1.3.0\n",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_semantic_version(text).has_value());
  }
}

}  // namespace
}  // namespace velumora
