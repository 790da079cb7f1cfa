// Percent-encoding of URL pieces (WHATWG URL Standard, "Percent-encoded
// bytes"). Used by the URL parser and host parser only.
//
// Encoding works on the UTF-8 bytes of the text: every set holds all code
// points above U+007E, so each byte of a multi-byte sequence is encoded,
// which is exactly "UTF-8 percent-encode" of the code point.
#pragma once

#include <string>
#include <string_view>

namespace velumora::url {

enum class EncodeSet {
  kC0Control,     // opaque paths and opaque hosts
  kFragment,      // fragments
  kQuery,         // queries of non-special URLs
  kSpecialQuery,  // queries of special URLs: the query set and "'"
  kPath,          // path segments
  kUserinfo,      // username and password
};

bool is_in_encode_set(unsigned char byte, EncodeSet set);

// Appends the byte, or "%XX" (upper-case hex) when it is in the set.
void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set);
void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set);

}  // namespace velumora::url
