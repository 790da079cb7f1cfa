// Mac OS Roman, the 8-bit encoding of the Macintosh platform's name records
// (platform 1, encoding 0). Pure; every byte value has a character, so
// decoding never fails.
#pragma once

#include <string>
#include <string_view>

namespace velumora::fonts {

// UTF-8 text of Mac OS Roman bytes.
std::string mac_roman_to_utf8(std::string_view bytes);

}  // namespace velumora::fonts
