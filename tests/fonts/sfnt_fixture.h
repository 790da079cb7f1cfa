// Builds font files for the font tests from real fonts: the same font with
// another 'name' table, and TrueType collections of several fonts. Throws
// std::runtime_error on a font it cannot take apart (a broken fixture).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/name_table.h"

namespace velumora::test {

// Folder of the DejaVu fonts the tests read.
inline const std::filesystem::path kDejaVuFolder = "/usr/share/fonts/truetype/dejavu";

std::string read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, const std::string& bytes);

// UTF-16BE bytes of ASCII text, as Windows name records hold it.
std::string utf16be_of_ascii(std::string_view ascii);

// `font` (a single-face sfnt) with its 'name' table replaced by a format 0
// table of `records`, in the order given.
std::string with_name_table(const std::string& font, const std::vector<fonts::NameRecord>& records);

// A TrueType collection (version 1.0) whose faces are `fonts` in order.
std::string make_collection(const std::vector<std::string>& fonts);

}  // namespace velumora::test
