/*
 * Parses a URL host as the URL Standard's host parser does. A bracketed text becomes an IPv6
 * literal. With is_opaque set, the host is checked for forbidden code points and percent-encoded.
 * Any other host is percent-decoded, mapped to ASCII and checked for forbidden code points; when
 * it ends in a number it is parsed as IPv4. The result is the host's serialised form, and none
 * means failure.
 */
#include "url/host.h"

#include <algorithm>

#include "base/text.h"
#include "url/idna.h"
#include "url/ip_address.h"
#include "url/percent_encode.h"

namespace velumora::url {
namespace {

bool is_forbidden_host_code_point(char c) {
  switch (c) {
    case '\0': case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // The domain set adds the C0 controls, "%" and DEL to the host set.
  return is_forbidden_host_code_point(c) || byte < 0x20 || c == '%' || byte == 0x7F;
}

// URL Standard, "opaque-host parser".
std::optional<std::string> parse_opaque_host(std::string_view input) {
  if (std::any_of(input.begin(), input.end(), is_forbidden_host_code_point)) return std::nullopt;
  std::string out;
  // Uses the C0 control percent-encode set, so forbidden ASCII has already been refused and only
  // the other bytes are encoded.
  append_percent_encoded(out, input, EncodeSet::kC0Control);
  return out;
}

}  // namespace

// URL Standard, "host parser".
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (input.starts_with('[')) {
    // A lone "[" fails here; "[]" passes an empty text to parse_ipv6.
    if (input.size() < 2 || !input.ends_with(']')) return std::nullopt;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return "[" + serialize_ipv6(*address) + "]";
  }
  if (is_opaque) return parse_opaque_host(input);

  // "UTF-8 decode without BOM" would turn invalid bytes into U+FFFD, which
  // UTS #46 disallows: failing here gives the same result.
  const std::string domain = percent_decode_bytes(input);
  if (!is_valid_utf8(domain)) return std::nullopt;
  auto ascii = domain_to_ascii(domain);
  if (!ascii || std::any_of(ascii->begin(), ascii->end(), is_forbidden_domain_code_point)) {
    return std::nullopt;
  }
  if (ends_in_a_number(*ascii)) {
    const auto address = parse_ipv4(*ascii);
    if (!address) return std::nullopt;
    return serialize_ipv4(*address);
  }
  return ascii;
}

}  // namespace velumora::url
