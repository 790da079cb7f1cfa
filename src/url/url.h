// Absolute URLs as the WHATWG URL Standard parses and serialises them.
//
// parse_url() runs the Standard's basic URL parser without a base URL and
// returns the URL record in serialised pieces; href() gives the URL
// serializer's output. Callers check schemes, hosts and ports on the record
// and hand href() on as the normalised form. Pure functions of their input,
// safe from any thread (ICU's UTS #46 mapper is created once, on first use).
//
// Input is UTF-8. Text that is not valid UTF-8 is a parse failure, not
// replaced: the Standard works on scalar values, and a caller that holds
// bytes of unknown encoding should not have them silently rewritten. ASCII
// tab, line feed and carriage return anywhere in the input are removed, and
// C0 controls and spaces at either end are stripped, as the Standard says.
// Nothing here throws; failures are std::nullopt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velumora::url {

struct Url {
  std::string scheme;  // ASCII lower case, without ":"
  std::string username, password;  // percent-encoded with the userinfo set
  // Serialised host: a domain (ASCII, lower case), IPv4 dotted decimal,
  // "[v6]" (compressed), or an opaque host of a non-special scheme. Absent
  // when the URL has no host; "" for "file:///x" and "sc://".
  std::optional<std::string> host;
  std::optional<uint16_t> port;  // absent when none or the scheme's default
  // Serialised path: "/a/b" (or "" for "sc://h"), or the opaque path of a
  // URL such as "about:blank" ("blank") when has_opaque_path.
  std::string path;
  bool has_opaque_path = false;
  std::optional<std::string> query;     // without "?"; "" differs from absent
  std::optional<std::string> fragment;  // without "#"

  // The URL serializer, fragment included.
  std::string href() const;
  // 80 for http and ws, 443 for https and wss, 21 for ftp; absent otherwise.
  std::optional<uint16_t> default_port() const;
  // True for ftp, file, http, https, ws and wss.
  bool is_special() const;
};

bool is_special_scheme(std::string_view scheme);
std::optional<uint16_t> default_port_for(std::string_view scheme);

// The basic URL parser with no base URL: relative references such as "/x"
// or "a" fail. Returns the record, or std::nullopt where the Standard
// returns failure or the input is not valid UTF-8.
std::optional<Url> parse_url(std::string_view input);

}  // namespace velumora::url
