/*
 * Pins down which text parse_version accepts and how the parsed Version values are ordered.
 */
#include "update/version.h"

#include <gtest/gtest.h>

#include <string>

namespace velumora::update {
namespace {

TEST(ParseVersion, Table) {
  struct Case {
    std::string_view text;
    std::optional<Version> expected;
  };
  // Accepted text is exactly three dot-separated runs of ASCII digits, each at most nine digits
  // long, with leading zeros dropped. Signs, spaces, suffixes, extra or missing parts and empty
  // parts all fail.
  const Case cases[] = {
      {"1.3.0", Version{1, 3, 0}},
      {"1.10.0", Version{1, 10, 0}},
      {"01.003.000", Version{1, 3, 0}},
      {"999999999.0.999999999", Version{999999999, 0, 999999999}},
      {"0.0.0", Version{0, 0, 0}},
      {"1000000000.0.0", std::nullopt},  // ten digits
      {"1.3", std::nullopt},
      {"1.3.0.1", std::nullopt},
      {"1.3.", std::nullopt},
      {".1.3", std::nullopt},
      {"1..3", std::nullopt},
      {"", std::nullopt},
      {"v1.3.0", std::nullopt},
      {"1.3.0-beta", std::nullopt},
      {"1.3.0 ", std::nullopt},
      {" 1.3.0", std::nullopt},
      {"+1.3.0", std::nullopt},
      {"1.-3.0", std::nullopt},
      {"1.3.0\n", std::nullopt},
      {"1.\xd9\xa3.0", std::nullopt},  // Arabic-Indic digit three
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse_version(c.text), c.expected);
  }
}

// Parts compare as numbers, so 1.10.0 sorts above 1.3.0 even though the text "1.10.0" sorts below
// "1.3.0".
TEST(ParseVersion, ComparesNumerically) {
  const Version running = *parse_version(kRunningVersion);
  EXPECT_GT(*parse_version("1.10.0"), running);
  EXPECT_GT(*parse_version("1.3.1"), running);
  EXPECT_GT(*parse_version("2.0.0"), running);
  // An equal version is not newer, which matches the sweep table, where the installer for 1.3.0
  // itself is deleted.
  EXPECT_FALSE(*parse_version("1.3.0") > running);
  EXPECT_LT(*parse_version("1.2.99"), running);
  EXPECT_LT(*parse_version("0.99.99"), running);
}

}  // namespace
}  // namespace velumora::update
