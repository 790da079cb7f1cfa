/*
 * Checks the request-body helpers. dialog_title turns a caller's optional title into a dialog
 * prompt or falls back to a default. The json_*_field readers give a value only when the member
 * exists and has the expected JSON type.
 */
#include "desktop_api/request_body.h"

#include <gtest/gtest.h>

namespace velumora::desktop_api {
namespace {

// Trimming removes Unicode spaces such as U+3000 and U+00A0, not only ASCII ones. An empty or
// all-space title, a tab or U+0085 inside it, or more than 80 characters all give the default. The
// limit counts characters, not bytes: 80 "ạ" (240 bytes) pass, while 81 ASCII letters do not.
TEST(DialogTitle, KeepsShortCleanTitlesOnly) {
  const std::string kDefault = "Chọn thư mục";
  const std::string eighty(80, 'a');
  const std::string eighty_vietnamese = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "ạ";  // 80 characters, 240 bytes
    return s;
  }();
  struct Case {
    std::optional<std::string> title;
    std::string prompt;
  };
  const Case cases[] = {
      {std::nullopt, kDefault},
      {"  Ảnh gốc  ", "Ảnh gốc"},
      {"\u3000Album\u00A0", "Album"},
      {"   ", kDefault},
      {"", kDefault},
      {"a\tb", kDefault},
      {"a\u0085b", kDefault},
      {eighty, eighty},
      {eighty + "b", kDefault},
      {eighty_vietnamese, eighty_vietnamese},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title.value_or("(none)"));
    EXPECT_EQ(dialog_title(c.title), c.prompt);
  }
}

// The string "true" and the number 1 are not booleans, so the readers give nullopt, just as for a
// missing key or an array body.
TEST(JsonFields, AreAbsentForOtherTypes) {
  const Json body = Json::parse(R"({"removeData":"true","desktopShortcut":false,"url":"https://x","exporting":1})");
  EXPECT_EQ(json_bool_field("removeData", body), std::nullopt);
  EXPECT_EQ(json_bool_field("desktopShortcut", body), false);
  EXPECT_EQ(json_bool_field("missing", body), std::nullopt);
  EXPECT_EQ(json_url_field(body), "https://x");
  EXPECT_EQ(json_url_field(Json::array({"https://x"})), std::nullopt);
  EXPECT_EQ(json_exporting_field(body), std::nullopt);
  EXPECT_EQ(json_exporting_field(Json{{"exporting", true}}), true);
}

}  // namespace
}  // namespace velumora::desktop_api
