/*
 * Tests name-table decoding. family_names_from_records keeps family (ID 1) and typographic family
 * (ID 16) records. Typographic names come first, and within each kind English records come first,
 * then table order. Windows and Unicode text is decoded as UTF-16BE and Mac text as Mac Roman. The
 * file also checks utf16be_to_utf8 on broken input and mac_roman_to_utf8 against ICU.
 */
#include "fonts/name_table.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <memory>

#include "base/text.h"
#include "fonts/mac_roman.h"
#include "sfnt_fixture.h"

namespace velumora::fonts {
namespace {

// Builds a Windows record whose ASCII text is encoded as UTF-16BE. Encoding defaults to 1, and the
// cases also pass 0, which is read the same way.
NameRecord win(uint16_t language, uint16_t name_id, std::string_view text, uint16_t encoding = 1) {
  return NameRecord{kWindowsPlatform, encoding, language, name_id, test::utf16be_of_ascii(text)};
}

TEST(FamilyNamesFromRecords, OrdersTypographicThenFamilyEnglishFirst) {
  struct Case {
    std::string label;
    std::vector<NameRecord> records;
    std::vector<std::string> names;
  };
  // Skipped records are platform 2, Mac encodings other than 0, Windows encodings other than 0 and
  // 1, and name IDs other than 1 and 16.
  const Case cases[] = {
      {"typographic before family", {win(0x409, 1, "Fam"), win(0x409, 16, "Typo")}, {"Typo", "Fam"}},
      {"English (US) first, then table order",
       {win(0x407, 1, "De"), win(0x40C, 1, "Fr"), win(0x409, 1, "En")},
       {"En", "De", "Fr"}},
      {"Mac English counts as English",
       {win(0x407, 1, "De"), {kMacintoshPlatform, 0, 0, 1, "Caf\x8E"}},
       {"Caf\xC3\xA9", "De"}},
      {"Mac non-English is not", {{kMacintoshPlatform, 0, 2, 1, "Deutsch"}, win(0x409, 1, "En")}, {"En", "Deutsch"}},
      {"Unicode platform and Windows symbol read as UTF-16",
       {{kUnicodePlatform, 3, 0, 1, test::utf16be_of_ascii("Uni")}, win(0x409, 1, "Sym", /*encoding=*/0)},
       {"Sym", "Uni"}},
      {"other encodings, platforms and name IDs skipped",
       {win(0x804, 1, "Prc", /*encoding=*/3),
        {kMacintoshPlatform, 1, 11, 1, "\x82\xA0"},
        {2, 0, 0, 1, "Iso"},
        win(0x409, 4, "Full Name"),
        win(0x409, 2, "Regular"),
        win(0x409, 1, "Kept")},
       {"Kept"}},
      {"empty records skipped", {win(0x409, 16, ""), win(0x409, 1, "Fam")}, {"Fam"}},
      {"no family names", {win(0x409, 4, "Full")}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(family_names_from_records(c.records), c.names);
  }
}

TEST(Utf16beToUtf8, DecodesPairsAndReplacesJunk) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Each code unit is two big-endian bytes. An unpaired surrogate or a lone trailing byte becomes
  // one U+FFFD, while a valid pair becomes a single four-byte character.
  const Case cases[] = {
      {"", ""},
      {std::string("\0A\0b", 4), "Ab"},
      {std::string("\x00\xE9", 2), "\xC3\xA9"},
      {std::string("\xD8\x3D\xDE\x00", 4), "\xF0\x9F\x98\x80"},  // surrogate pair
      {std::string("\xD8\x3D\x00\x41", 4),
       "\xEF\xBF\xBD"
       "A"},                                                             // high surrogate, no low
      {std::string("\xDE\x00\xD8\x3D", 4), "\xEF\xBF\xBD\xEF\xBF\xBD"},  // low before high
      {"\xD8\x3D", "\xEF\xBF\xBD"},                                      // high at the end
      {std::string("\x00\x41\x00", 3), "A\xEF\xBF\xBD"},                 // odd last byte
  };
  for (const auto& c : cases) {
    // The input is traced in hex because raw bytes would be unreadable in a failure message.
    SCOPED_TRACE(hex_lower(c.in));
    EXPECT_EQ(utf16be_to_utf8(c.in), c.out);
  }
}

// Every byte against ICU's own Mac OS Roman converter.
TEST(MacRoman, MatchesAnIndependentDecoder) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open("macintosh", &status), ucnv_close);
  ASSERT_TRUE(U_SUCCESS(status));
  for (int byte = 0; byte < 256; ++byte) {
    SCOPED_TRACE(byte);
    const char in = static_cast<char>(byte);
    // There is room for two units, but each single byte must convert to exactly one UTF-16 unit,
    // which is then appended as UTF-8 for the comparison.
    char16_t unit[2] = {};
    status = U_ZERO_ERROR;
    ASSERT_EQ(ucnv_toUChars(converter.get(), unit, 2, &in, 1, &status), 1);
    std::string expected;
    append_utf8(expected, unit[0]);
    EXPECT_EQ(mac_roman_to_utf8(std::string_view(&in, 1)), expected);
  }
  // A whole string shows bytes converted one by one, with ASCII passing through unchanged.
  EXPECT_EQ(mac_roman_to_utf8("Caf\x8E \xDB\xA5"), "Caf\xC3\xA9 \xE2\x82\xAC\xE2\x80\xA2");
}

}  // namespace
}  // namespace velumora::fonts
