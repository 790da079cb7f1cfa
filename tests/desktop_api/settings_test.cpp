/*
 * Tests how stored settings are read back. setting_value finds a key in the settings object,
 * trying it flat first and then as a dotted path. read_json_object_file loads a file and gives an
 * empty object for anything but one valid JSON object.
 */
#include "desktop_api/settings.h"
#include "base/json_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace velumora::desktop_api {
namespace {

// The whole key is tried first as a top-level member, so "general.language" finds "en", not the
// nested "vi". Only then are dots treated as path separators. Array indexes must be plain in-range
// decimals with no leading zeros. Inside a segment "~0" means "~", while a lone "~" invalidates
// the path. Stepping below a string finds nothing, and the empty key finds the member named "".
TEST(SettingValue, FindsFlatMembersFirstThenDottedPaths) {
  const Json settings = Json::parse(R"({
    "general.language": "en",
    "general": {"language": "vi", "confirmCloseWhileExporting": false},
    "performance": {"mode": "light"},
    "list": [10, 20, {"x": 1}],
    "a/b": 1,
    "t~": {"u": 2},
    "": 3
  })");
  struct Case {
    std::string key;
    std::optional<Json> value;
  };
  const Case cases[] = {
      {"general.language", Json("en")},
      {"general.confirmCloseWhileExporting", Json(false)},
      {"performance.mode", Json("light")},
      {"performance.speed", std::nullopt},
      {"list.1", Json(20)},
      {"list.2.x", Json(1)},
      {"list.01", std::nullopt},  // no leading zeros in an index
      {"list.3", std::nullopt},
      {"list.-1", std::nullopt},
      {"a/b", Json(1)},           // flat member
      {"t~0.u", Json(2)},         // "~0" stands for "~"
      {"t~.u", std::nullopt},     // a lone "~" makes the pointer invalid
      {"", Json(3)},
      {"general.language.x", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const Json* found = setting_value(settings, c.key);
    ASSERT_EQ(found != nullptr, c.value.has_value());
    if (found) {
      EXPECT_EQ(*found, *c.value);
    }
  }
  // With no flat member of that name, the dotted path reaches the nested value; a settings value
  // that is not an object gives nullptr.
  EXPECT_EQ(*setting_value(Json::parse(R"({"general":{"language":"en"}})"), "general.language"), "en");
  EXPECT_EQ(setting_value(Json(5), "x"), nullptr);
}

// Whitespace around one valid object is accepted. Other JSON types, truncated or trailing text,
// invalid UTF-8, 200 nested arrays, an empty file, a missing path and a folder all yield {}.
TEST(ReadJsonObjectFile, GivesAnEmptyObjectForAnythingButAnObject) {
  test::TempDir dir;
  struct Case {
    std::string content;
    Json value;
  };
  const Case cases[] = {
      {R"( {"b":1,"a":[true,null]} )", Json::parse(R"({"a":[true,null],"b":1})")},
      {"[]", Json::object()},
      {"null", Json::object()},
      {"12", Json::object()},
      {"{", Json::object()},
      {"{} {}", Json::object()},
      {"{\"k\":\"\xFF\"}", Json::object()},  // invalid UTF-8
      {std::string(200, '[') + std::string(200, ']'), Json::object()},
      {"", Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content.substr(0, 40));
    // Binary mode with truncation makes each case overwrite the file with exactly its bytes.
    std::ofstream(dir / "f.json", std::ios::binary | std::ios::trunc) << c.content;
    EXPECT_EQ(read_json_object_file(dir / "f.json"), c.value);
  }
  EXPECT_EQ(read_json_object_file(dir / "missing.json"), Json::object());
  EXPECT_EQ(read_json_object_file(dir.path()), Json::object());  // a folder
}

}  // namespace
}  // namespace velumora::desktop_api
