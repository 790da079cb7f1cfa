/*
 * Parses and serialises the IPv4 and IPv6 forms of URL hosts. parse_ipv4 splits the text on dots
 * and reads each part with parse_ipv4_number, and ends_in_a_number uses the same reader to decide
 * whether a domain goes to the IPv4 parser at all. parse_ipv6 fills eight 16-bit pieces from the
 * left, remembering where "::" stood, then moves the pieces after it to the end. serialize_ipv6
 * finds the longest zero run and writes it as "::".
 */
#include "url/ip_address.h"

#include <algorithm>

#include "base/text.h"

namespace velumora::url {
namespace {

// Every value at or above 2^32 is rejected by the IPv4 parser, so numbers
// are clamped here instead of growing without bound.
constexpr uint64_t kClamp = uint64_t{1} << 32;

int digit_value(char c, int radix) {
  // For radix 8 and 10 the check below turns a digit too large for the radix into -1, so "8" and
  // "9" fail in octal.
  if (radix == 16) return hex_digit_value(c);
  const int value = c >= '0' && c <= '9' ? c - '0' : -1;
  return value < radix ? value : -1;
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// IPv4 number parser: "0x"/"0X" means hex, a leading "0" octal.
std::optional<uint64_t> parse_ipv4_number(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int radix = 10;
  // "0x" alone leaves an empty remainder, the loop never runs, and the part reads as 0.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    radix = 16;
  } else if (text.size() >= 2 && text[0] == '0') {
    text.remove_prefix(1);
    radix = 8;
  }
  uint64_t value = 0;
  for (const char c : text) {
    const int digit = digit_value(c, radix);
    if (digit < 0) return std::nullopt;
    // value is at most 2^32 before the multiply, so value * 16 + 15 cannot overflow; once clamped
    // it stays at 2^32, which parse_ipv4 rejects.
    value = std::min(value * radix + digit, kClamp);
  }
  return value;
}

}  // namespace

// URL Standard, "ends in a number checker".
bool ends_in_a_number(std::string_view domain) {
  if (domain.ends_with('.')) domain.remove_suffix(1);
  const size_t dot = domain.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (last.empty()) return false;
  // Any run of digits counts, even one too large to be an address, so the IPv4 parser then fails
  // it instead of the domain path taking it.
  if (std::all_of(last.begin(), last.end(), is_ascii_digit)) return true;
  return parse_ipv4_number(last).has_value();
}

// URL Standard, "IPv4 parser".
std::optional<uint32_t> parse_ipv4(std::string_view text) {
  // "1.2.3.4." loses its final dot; "." alone is kept and fails below on its empty parts.
  if (text.ends_with('.') && text.size() > 1) text.remove_suffix(1);
  std::array<uint64_t, 4> numbers{};
  size_t count = 0;
  size_t start = 0;
  while (true) {
    // Without a further dot, find gives npos and the part runs to the end of the text.
    const size_t dot = std::min(text.find('.', start), text.size());
    // Checked before reading, so a fifth part fails before it is parsed.
    if (count == numbers.size()) return std::nullopt;  // more than four parts
    const auto number = parse_ipv4_number(text.substr(start, dot - start));
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == text.size()) break;
    start = dot + 1;
  }
  for (size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const uint64_t last = numbers[count - 1];
  // The last part fills every byte the others leave: below 2^32 for one part, 2^24 for two, 2^8
  // for four. "127.1" has count 2, last 1, and becomes 127 << 24 | 1.
  if (last >= uint64_t{1} << (8 * (5 - count))) return std::nullopt;
  uint64_t address = last;
  for (size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(address);
}

// URL Standard, "IPv4 serializer".
std::string serialize_ipv4(uint32_t address) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out += '.';
  }
  return out;
}

// URL Standard, "IPv6 parser". `at(i)` is 0 past the end, which no branch
// accepts as a digit, dot or colon, so it stands for the EOF code point.
std::optional<Ipv6Address> parse_ipv6(std::string_view text) {
  Ipv6Address address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t pointer = 0;
  const auto at = [&](size_t i) { return i < text.size() ? text[i] : '\0'; };
  const auto at_end = [&] { return pointer >= text.size(); };

  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    compress = ++piece;
  }
  while (!at_end()) {
    if (piece == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      compress = ++piece;
      continue;
    }
    uint32_t value = 0;
    size_t length = 0;
    while (length < 4 && hex_digit_value(at(pointer)) >= 0) {
      value = value * 16 + hex_digit_value(at(pointer));
      ++pointer;
      ++length;
    }
    if (at(pointer) == '.') {
      // A dotted IPv4 tail fills the last two pieces.
      if (length == 0) return std::nullopt;
      // Rewinds so the hex digits just read are read again as decimal.
      pointer -= length;
      // The IPv4 tail needs two free pieces.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (!at_end()) {
        if (numbers_seen > 0) {
          if (at(pointer) != '.' || numbers_seen >= 4) return std::nullopt;
          ++pointer;
        }
        if (!is_ascii_digit(at(pointer))) return std::nullopt;
        std::optional<uint32_t> ipv4_piece;
        while (is_ascii_digit(at(pointer))) {
          const uint32_t digit = at(pointer) - '0';
          // A digit after a part that is exactly 0 fails, so "01" fails while "0" passes.
          if (ipv4_piece == 0u) return std::nullopt;  // leading zero
          ipv4_piece = ipv4_piece ? *ipv4_piece * 10 + digit : digit;
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        // Two numbers make one piece: "127.0" gives 127 * 256 + 0 = 0x7f00.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // "1:" ends in a lone colon and fails; "1::" goes on, and the next pass takes the second
      // colon as "::".
      if (at_end()) return std::nullopt;
    } else if (!at_end()) {
      return std::nullopt;
    }
    address[piece++] = static_cast<uint16_t>(value);
  }
  // "1::2" leaves piece 0 = 1, compress = 2 and piece = 3, so one swap moves address[2] to
  // address[7].
  if (compress) {
    // Move the pieces after "::" to the end.
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

// URL Standard, "IPv6 serializer".
std::string serialize_ipv6(const Ipv6Address& address) {
  std::optional<size_t> compress;
  // Runs must beat this length, so a single zero piece is written as "0" and, on a tie, the first
  // run wins.
  size_t best_length = 1;  // only runs of two or more zero pieces are compressed
  for (size_t i = 0; i < address.size();) {
    size_t end = i;
    while (end < address.size() && address[end] == 0) ++end;
    if (end - i > best_length) {
      compress = i;
      best_length = end - i;
    }
    i = end == i ? i + 1 : end;
  }
  std::string out;
  constexpr char kHex[] = "0123456789abcdef";
  for (size_t i = 0; i < address.size(); ++i) {
    if (compress && i == *compress) {
      // Inside the address the previous piece already ended in ":", so one more colon makes "::".
      out += i == 0 ? "::" : ":";
      i += best_length - 1;
      continue;
    }
    std::string piece;
    // Builds the hex digits from the low end, with no leading zeros; a zero piece gives "0".
    for (uint16_t v = address[i]; v != 0 || piece.empty(); v >>= 4) piece.insert(piece.begin(), kHex[v & 0xF]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out;
}

}  // namespace velumora::url
