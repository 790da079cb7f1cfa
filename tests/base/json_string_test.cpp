/*
 * Checks append_json_string against two references: valid text must append exactly what json_text
 * writes for the same string, and invalid UTF-8 exactly what it appends for utf8_lossy's repaired
 * text.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "base/text.h"

namespace velumora {
namespace {

TEST(AppendJsonString, WritesWhatJsonTextWrites) {
  const std::string cases[] = {
      "",
      "plain",
      "quote \" backslash \\ slash /",
      "\b\t\n\f\r",
      std::string("\x00\x01\x1f\x7f", 4),
      "Ảnh chuyến đi Đà Lạt",
      "\xF0\x9F\x93\xB7 camera",
      "\xEF\xBF\xBF edge",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    // Starting from "x" shows the call appends to what the buffer holds rather than replacing it.
    std::string out = "x";
    append_json_string(out, text);
    EXPECT_EQ(out, "x" + json_text(Json(text)));
  }
}

TEST(AppendJsonString, WritesInvalidBytesAsReplacementCharacters) {
  const std::string cases[] = {
      "a\xFF" "b",
      "\xC0\x80",             // overlong
      "\xED\xA0\x80",         // surrogate
      "\xF4\x90\x80\x80",     // above U+10FFFF
      "\xE2\x82",             // cut short
      "ok \"\xFF\" \n",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text);
    std::string out;
    append_json_string(out, text);
    std::string expected;
    append_json_string(expected, utf8_lossy(text));
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(is_valid_utf8(out));
    EXPECT_NE(out.find("\xEF\xBF\xBD"), std::string::npos);
  }
}

}  // namespace
}  // namespace velumora
