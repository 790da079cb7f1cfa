/*
 * Runs the fonts route through the test harness. GET must answer an object holding only a families
 * array that lists each DejaVu family once and is strictly increasing by Unicode lower-case form.
 * A POST gets 405.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "base/json.h"
#include "base/unicode_case.h"
#include "support/harness.h"

namespace velumora::test {
namespace {

TEST(FontsRoute, ListsTheSystemFamiliesSortedOnce) {
  Harness h;
  const auto result = h.get("/__desktop/fonts");
  ASSERT_EQ(result.status, 200);
  const std::optional<Json> body = parse_json(result.body);
  ASSERT_TRUE(body && body->is_object() && body->size() == 1 && (*body)["families"].is_array());
  std::vector<std::string> families;
  for (const Json& name : (*body)["families"]) {
    ASSERT_TRUE(name.is_string());
    families.push_back(name.get<std::string>());
  }
  // These are counted, not located, because the list also holds whatever other families the
  // machine has.
  for (const char* family : {"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"}) {
    EXPECT_EQ(std::count(families.begin(), families.end(), family), 1) << family;
  }
  // Strictly increasing lower-case forms: sorted by the rule, no case duplicates.
  for (size_t i = 1; i < families.size(); ++i) {
    EXPECT_LT(unicode_lower(families[i - 1]), unicode_lower(families[i])) << families[i - 1] << " / " << families[i];
  }
}

TEST(FontsRoute, RefusesOtherMethods) {
  Harness h;
  const auto result = h.request(HttpRequest{"POST", "/__desktop/fonts", {}, ""});
  EXPECT_EQ(result.status, 405);
  EXPECT_EQ(result.body, R"({"error":"method_not_allowed"})");
}

}  // namespace
}  // namespace velumora::test
