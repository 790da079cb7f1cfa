/*
 * Decodes standard-alphabet base64 into bytes, rejecting any other character and any nonzero
 * leftover bits. For example, two characters of value 16 each give bits 1040 after 12 bits; 8 are
 * emitted (1040 >> 4 = 65) and the remaining 4 bits are 0, so the text is accepted.
 */
#include "update/base64.h"

#include "base/text.h"

namespace velumora::update {
namespace {

// Value of one character of the standard alphabet, or -1.
int sextet_of(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  text = trim_unicode(text);
  while (text.ends_with('=')) text.remove_suffix(1);

  std::vector<uint8_t> out;
  out.reserve(text.size() * 3 / 4);
  uint32_t bits = 0;
  int bit_count = 0;
  for (char c : text) {
    const int sextet = sextet_of(c);
    if (sextet < 0) return std::nullopt;
    // Masking after each emitted byte keeps at most 12 pending bits, so the 32-bit accumulator
    // never overflows.
    bits = (bits << 6) | static_cast<uint32_t>(sextet);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<uint8_t>(bits >> bit_count));
      bits &= (1u << bit_count) - 1;
    }
  }
  // A last sextet 17 instead of 16 leaves bits 1 and rejects the text.
  if (bits != 0) return std::nullopt;
  return out;
}

}  // namespace velumora::update
