#include "update/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace velumora::update {
namespace {

std::optional<std::string> decoded(std::string_view text) {
  auto bytes = base64_decode(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

TEST(Base64Decode, Table) {
  struct Case {
    std::string_view text;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zg", "f"},            // padding not required
      {"Zg=", "f"},           // nor counted
      {"Zg===", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {" \t\nZm9v\r\n ", "foo"},  // white space around
      {"\u00a0Zm9v\u3000", "foo"},  // Unicode White_Space around
      {"+/+/", "\xfb\xff\xbf"},
      {"Zh==", std::nullopt},  // leftover bits not zero
      {"Zm9=", std::nullopt},
      {"Zm 9v", std::nullopt},  // white space inside
      {"Zm9v\nYmFy", std::nullopt},
      {"Zm9v-_", std::nullopt},  // URL-safe alphabet
      {"Zg==Zg==", std::nullopt},  // "=" inside
      {"=Zg", std::nullopt},
      {"Zm9v!", std::nullopt},
      {"A", ""},                 // six zero bits: nothing emitted, nothing left over
      {"B", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(decoded(c.text), c.expected);
  }
}

TEST(Base64Decode, SignatureWithAndWithoutPadding) {
  const std::string full(86, 'A');
  const auto padded = base64_decode(full + "==");
  const auto bare = base64_decode(full);
  ASSERT_TRUE(padded && bare);
  EXPECT_EQ(padded->size(), 64u);
  EXPECT_EQ(*padded, *bare);
  EXPECT_FALSE(base64_decode(full.substr(0, 40) + "\n" + full.substr(40) + "=="));
}

}  // namespace
}  // namespace velumora::update
