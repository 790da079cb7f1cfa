// Small text helpers shared by every module: lossy UTF-8, ASCII case,
// hexadecimal, percent-decoding, trimming. Pure functions; none of them
// throws on bad input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velumora {

// Returns the bytes as valid UTF-8: every invalid sequence becomes U+FFFD,
// one replacement per maximal invalid prefix (the WHATWG / Unicode "best
// practice" rule, which is also what lossy decoders such as Rust's use).
std::string utf8_lossy(std::string_view bytes);

bool is_valid_utf8(std::string_view bytes);

// Decodes the code point that ends at `end` (exclusive) in valid UTF-8 text.
// Returns U+FFFD when the bytes before `end` do not end a valid sequence.
char32_t code_point_before(std::string_view text, size_t end);

// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF is
// appended as U+FFFD.
void append_utf8(std::string& out, char32_t c);

// Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);

// Lower-case hexadecimal, two digits per byte, in byte order.
std::string hex_lower(std::span<const uint8_t> bytes);
std::string hex_lower(std::string_view bytes);
// Value of one hexadecimal digit, or -1.
int hex_digit_value(char c);

// Decodes %XX escapes; a "%" without two hex digits after it stays as it
// is. With `plus_as_space`, "+" becomes a space. The result is raw bytes and
// need not be UTF-8.
std::string percent_decode_bytes(std::string_view text, bool plus_as_space = false);

// Standard base64 (RFC 4648 §4) with "=" padding.
std::string base64_encode(std::span<const uint8_t> bytes);

// An unsigned decimal as the routes take it: one optional leading "+",
// then ASCII digits only (leading zeros allowed); none for anything else
// or a value beyond 64 bits.
std::optional<uint64_t> parse_decimal_u64(std::string_view text);

// Trims ASCII white space (space, tab, line feed, form feed, carriage return).
std::string_view trim_ascii(std::string_view text);
// Trims Unicode White_Space at both ends; invalid UTF-8 bytes are never space.
std::string_view trim_unicode(std::string_view text);

// True when UTF-8 text holds a control character: C0 (below U+0020), DEL,
// or C1 (U+0080..U+009F).
bool has_control_character(std::string_view text);

// Byte-wise equality in time that depends only on the lengths.
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace velumora
