/*
 * Decides which bytes each URL component must percent-encode and appends either the byte or its
 * "%XX" form to an output string. is_in_encode_set tests a byte against one set, calling itself
 * for the smaller set a larger one builds on; both append functions go through it byte by byte.
 */
#include "url/percent_encode.h"

namespace velumora::url {

// Each set is the one before it plus a few ASCII characters; the Standard
// defines them in this same chain.
bool is_in_encode_set(unsigned char byte, EncodeSet set) {
  // DEL and every byte from 0x80 up, so every byte of a multi-byte UTF-8 sequence, are in all
  // sets.
  if (byte < 0x20 || byte > 0x7E) return true;  // C0 control percent-encode set
  const char c = static_cast<char>(byte);
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case EncodeSet::kQuery:
      return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case EncodeSet::kSpecialQuery:
      return c == '\'' || is_in_encode_set(byte, EncodeSet::kQuery);
    case EncodeSet::kPath:
      return c == '?' || c == '^' || c == '`' || c == '{' || c == '}' ||
             is_in_encode_set(byte, EncodeSet::kQuery);
    case EncodeSet::kUserinfo:
      // The range '[' to '^' covers "[", "\", "]" and "^".
      return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= '^') ||
             c == '|' || is_in_encode_set(byte, EncodeSet::kPath);
  }
  // Any value outside the listed enumerators is treated as a byte to encode.
  return true;
}

void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set) {
  if (!is_in_encode_set(byte, set)) {
    out += static_cast<char>(byte);
    return;
  }
  constexpr char kHex[] = "0123456789ABCDEF";
  out += '%';
  // High nibble first: byte 0xE9 becomes "%E9".
  out += kHex[byte >> 4];
  out += kHex[byte & 0x0F];
}

void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set) {
  for (const char c : text) append_percent_encoded(out, static_cast<unsigned char>(c), set);
}

}  // namespace velumora::url
