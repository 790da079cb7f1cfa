/*
 * Picks family names from 'name' table records. family_names_from_records runs four passes over
 * the records: typographic family, then plain family, each with English (US) records before the
 * rest. Each matching record is decoded by its platform and encoding. utf16be_to_utf8 decodes the
 * Unicode-platform and Windows records.
 */
#include "fonts/name_table.h"

#include <optional>
#include <span>

#include "base/byte_order.h"
#include "base/text.h"
#include "fonts/mac_roman.h"

namespace velumora::fonts {
namespace {

// OpenType 'name' table, encoding and language IDs of the records read.
constexpr uint16_t kMacRomanEncoding = 0;
constexpr uint16_t kMacEnglishLanguage = 0;
constexpr uint16_t kWindowsSymbolEncoding = 0;
constexpr uint16_t kWindowsUnicodeBmpEncoding = 1;
constexpr uint16_t kWindowsUnicodeFullEncoding = 10;
constexpr uint16_t kWindowsEnglishUsLanguage = 0x0409;

// Only Windows language 0x0409 and Macintosh language 0 count as English, so a Unicode-platform
// record always falls into the second group.
bool is_english_us(const NameRecord& record) {
  return (record.platform_id == kWindowsPlatform && record.language_id == kWindowsEnglishUsLanguage) ||
         (record.platform_id == kMacintoshPlatform && record.language_id == kMacEnglishLanguage);
}

// The record's text, or nothing for an encoding not read here. Windows
// symbol fonts store their names in UTF-16BE like the Unicode encodings.
std::optional<std::string> decode_record(const NameRecord& record) {
  switch (record.platform_id) {
    case kUnicodePlatform:
      return utf16be_to_utf8(record.bytes);
    case kMacintoshPlatform:
      // A Macintosh record in any other encoding is skipped.
      if (record.encoding_id == kMacRomanEncoding) return mac_roman_to_utf8(record.bytes);
      return std::nullopt;
    case kWindowsPlatform:
      if (record.encoding_id == kWindowsSymbolEncoding || record.encoding_id == kWindowsUnicodeBmpEncoding ||
          record.encoding_id == kWindowsUnicodeFullEncoding) {
        return utf16be_to_utf8(record.bytes);
      }
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

void append_names(const std::vector<NameRecord>& records, uint16_t name_id, bool english,
                  std::vector<std::string>& out) {
  for (const NameRecord& record : records) {
    // The english flag must match exactly, so the second pass takes precisely the records the
    // first one passed over, and no record is taken twice.
    if (record.name_id != name_id || is_english_us(record) != english) continue;
    std::optional<std::string> text = decode_record(record);
    // Records that cannot be decoded, or that decode to empty text, add nothing.
    if (text && !text->empty()) out.push_back(std::move(*text));
  }
}

}  // namespace

std::vector<std::string> family_names_from_records(const std::vector<NameRecord>& records) {
  std::vector<std::string> names;
  // The ID order decides which name comes first: any typographic family name (16) leads the list
  // ahead of every plain family name (1).
  for (const uint16_t name_id : {kTypographicFamilyNameId, kFamilyNameId}) {
    append_names(records, name_id, /*english=*/true, names);
    append_names(records, name_id, /*english=*/false, names);
  }
  return names;
}

std::string utf16be_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  const std::span<const uint8_t> raw(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  const auto unit_at = [&](size_t i) { return static_cast<char16_t>(be16_at(raw, i)); };
  size_t i = 0;
  // Only whole 2-byte units are read here; an odd last byte is left for the check after the loop.
  while (i + 2 <= bytes.size()) {
    const char16_t unit = unit_at(i);
    i += 2;
    // A high surrogate pairs only with a following low one. For example, D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = U+1F600. When the next unit is not a low surrogate, it is not
    // consumed and is read again as its own unit.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 2 <= bytes.size()) {
      const char16_t next = unit_at(i);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 2;
        append_utf8(out, 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{next} - 0xDC00));
        continue;
      }
    }
    // A lone surrogate is turned into U+FFFD by append_utf8.
    append_utf8(out, unit);
  }
  // An odd byte count leaves one byte over: 3 bytes give one character and then U+FFFD.
  if (i < bytes.size()) append_utf8(out, 0xFFFD);
  return out;
}

}  // namespace velumora::fonts
