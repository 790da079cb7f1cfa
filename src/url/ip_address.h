// IP addresses in URL hosts: the WHATWG URL Standard's IPv4 and IPv6
// parsers and serializers, and the "ends in a number" check that sends a
// domain to the IPv4 parser. Used by host parsing; pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velumora::url {

using Ipv6Address = std::array<uint16_t, 8>;

// True when the last label (one trailing empty label ignored) is all ASCII
// digits or reads as an IPv4 number, such as "0x1f".
bool ends_in_a_number(std::string_view domain);

// One to four dot-separated numbers, each decimal, octal ("017") or hex
// ("0x1f"); the last fills the remaining bytes ("127.1" is 127.0.0.1).
std::optional<uint32_t> parse_ipv4(std::string_view text);
std::string serialize_ipv4(uint32_t address);

// The text between "[" and "]", with "::" compression and an optional
// dotted IPv4 tail ("::127.0.0.1").
std::optional<Ipv6Address> parse_ipv6(std::string_view text);
// Lower-case hex pieces; the first longest run of two or more zero pieces
// becomes "::".
std::string serialize_ipv6(const Ipv6Address& address);

}  // namespace velumora::url
