/*
 * Checks order_family_names, which turns the first family names of found faces into one list.
 * Names are trimmed of ASCII and Unicode blanks. A name is dropped when it is empty, starts with a
 * dot or an at sign, or holds control characters. Names whose lower-case forms match are merged,
 * keeping the spelling found first, and the list is sorted by lower-case form.
 */
#include "fonts/family_names.h"

#include <gtest/gtest.h>

namespace velumora::fonts {
namespace {

TEST(OrderFamilyNames, KeepsSortsAndMergesByTheRules) {
  struct Case {
    std::string label;
    std::vector<std::string> in;  // first names in the order their faces were found
    std::vector<std::string> out;
  };
  // The dropped case ends with one name that survives, so an empty result cannot pass by dropping
  // everything. The Nul entry is built with an explicit length of 5 so its embedded zero byte
  // stays in the string.
  const Case cases[] = {
      {"nothing", {}, {}},
      {"case variants merge, written as found first", {"Noto Sans", "NOTO SANS", "noto sans"}, {"Noto Sans"}},
      {"the first found wins, not the capitalised", {"noto sans", "Noto Sans"}, {"noto sans"}},
      {"blanks around merge with the bare name", {" Lato\t", "Lato"}, {"Lato"}},
      {"Unicode blanks are trimmed too", {"\xC2\xA0Lato\xE3\x80\x80", "lato "}, {"Lato"}},
      {"dropped: empty, blank, dot, at, controls",
       {"", "  ", ".Hidden", " .Trimmed First", "@Vertical", "Tab\there", "Bell\x07", "Del\x7F", "Nel\xC2\x85In",
        "C1\xC2\x9F", std::string("Nul\0x", 5), "Keep"},
       {"Keep"}},
      {"dot and at inside a name stay", {"a.b", "c@d", "\xC2\xA0.e"}, {"a.b", "c@d"}},
      {"a small letter sorts among the same capital",
       {"beta", "Zed", "Alpha", "Beta Two", "apple", "alpine"},
       {"Alpha", "alpine", "apple", "beta", "Beta Two", "Zed"}},
      {"non-ASCII lower-casing: full forms, root locale, UTF-8 byte order",
       {"\xC3\xA4rial", "\xC3\x84RIAL", "Zed", "\xC4\xB0stanbul", "istanbul", "ISTANBUL", "\xCE\xA3\xCE\xB1",
        "\xCF\x83\xCE\x91"},
       // "İ" lowers to "i" + U+0307, so "İstanbul" is not "istanbul"; "Σ" and "σ" merge.
       {"istanbul", "\xC4\xB0stanbul", "Zed", "\xC3\xA4rial", "\xCE\xA3\xCE\xB1"}},
      {"invalid UTF-8 reads as U+FFFD", {"Bad\xFF", "bad\xEF\xBF\xBD", "\xFF"}, {"Bad\xEF\xBF\xBD", "\xEF\xBF\xBD"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(order_family_names(c.in), c.out);
  }
}

}  // namespace
}  // namespace velumora::fonts
