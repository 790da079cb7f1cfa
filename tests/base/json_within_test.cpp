// Parsing under size limits: values are counted as they are parsed, and a
// document past a limit is refused at that value, whatever follows it.
#include <gtest/gtest.h>

#include "base/json.h"

namespace velumora {
namespace {

std::string list_of(size_t count, const std::string& element) {
  std::string text = "[";
  for (size_t i = 0; i < count; ++i) text += (i ? "," : "") + element;
  return text + "]";
}

TEST(ParseJsonWithin, RefusesAnArrayOrADocumentPastItsLimitAsItIsParsed) {
  const JsonSizeLimits limits{3, 10};
  struct Case {
    std::string text;
    std::optional<JsonRefusal> refusal;  // none: parsed
  };
  const Case cases[] = {
      {list_of(3, "1"), std::nullopt},
      {list_of(4, "1"), JsonRefusal::kTooLarge},
      {R"({"ids":[1,2,3],"more":[4,5,6]})", std::nullopt},  // 9 values
      {R"({"ids":[1,2,3],"more":[4,5,6],"x":1})", std::nullopt},  // 10
      {R"({"ids":[1,2,3],"more":[4,5,6],"x":1,"y":2})", JsonRefusal::kTooLarge},
      {R"([[1,2,3],[4,5,6,7]])", JsonRefusal::kTooLarge},  // an inner array
      {R"([[],[],[]])", std::nullopt},
      {"[1,2,3,4,}{ not json at all", JsonRefusal::kTooLarge},  // stopped before the junk
      {"[1,2,}{", JsonRefusal::kInvalid},
      {"[1,2] x", JsonRefusal::kInvalid},
      {"\xEF\xBB\xBF[1]", JsonRefusal::kInvalid},
      {R"(["\xff"])", JsonRefusal::kInvalid},
      {"", JsonRefusal::kInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonRefusal refusal = JsonRefusal::kInvalid;
    const auto value = parse_json_within(c.text, limits, refusal);
    EXPECT_EQ(value.has_value(), !c.refusal.has_value());
    if (c.refusal) {
      EXPECT_EQ(refusal, *c.refusal);
    } else if (value) {
      EXPECT_EQ(*value, *parse_json(c.text));  // the same value parse_json builds
    }
  }
}

TEST(ParseJsonWithin, AgreesWithParseJsonWithoutLimits) {
  const std::string texts[] = {R"({"b":1,"a":[true,null,-2,3.5,"x"],"a":"dup"})", "  7 ", R"("\u00e9")",
                               std::string(129, '[') + std::string(129, ']')};
  for (const auto& text : texts) {
    SCOPED_TRACE(text.substr(0, 40));
    JsonRefusal refusal = JsonRefusal::kTooLarge;
    const auto within = parse_json_within(text, JsonSizeLimits{}, refusal);
    const auto plain = parse_json(text);
    EXPECT_EQ(within, plain);
    if (!plain) {
      EXPECT_EQ(refusal, JsonRefusal::kInvalid);
    }
  }
}

}  // namespace
}  // namespace velumora
