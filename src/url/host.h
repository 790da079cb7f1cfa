// Host parsing of the WHATWG URL Standard: the host text of a URL (between
// "//" or "@" and the port, path, query or fragment) becomes its serialised
// host. Used by the URL parser; pure and thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velumora::url {

// `is_opaque` is true for non-special schemes, whose hosts are kept as text
// (percent-encoded with the C0 control set) instead of read as domains.
// Returns a domain in ASCII lower case, dotted IPv4, "[compressed v6]" or
// the opaque host; std::nullopt on failure. For special schemes `input`
// must not be empty.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace velumora::url
