// The family names of one font face, from the records of its OpenType
// 'name' table. Pure: the caller reads the records (see font_reader.h).
// Records in encodings this module does not read are skipped; bad data
// decodes with U+FFFD, never an error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velumora::fonts {

// One record of a 'name' table, its string still in the record's encoding.
struct NameRecord {
  uint16_t platform_id = 0;
  uint16_t encoding_id = 0;
  uint16_t language_id = 0;
  uint16_t name_id = 0;
  std::string bytes;
};

// OpenType 'name' table, name IDs.
inline constexpr uint16_t kFamilyNameId = 1;
inline constexpr uint16_t kTypographicFamilyNameId = 16;

// OpenType 'name' table, platform IDs.
inline constexpr uint16_t kUnicodePlatform = 0;
inline constexpr uint16_t kMacintoshPlatform = 1;
inline constexpr uint16_t kWindowsPlatform = 3;

// The face's family names as UTF-8, in the order "first family name" refers
// to: typographic family names (ID 16) before family names (ID 1); within
// each, English (US) records first (Windows language 0x0409, Macintosh
// language 0), then the rest, each group in table order. Records that decode
// to nothing are left out.
std::vector<std::string> family_names_from_records(const std::vector<NameRecord>& records);

// UTF-8 text of big-endian UTF-16; unpaired surrogates and an odd last byte
// become U+FFFD.
std::string utf16be_to_utf8(std::string_view bytes);

}  // namespace velumora::fonts
