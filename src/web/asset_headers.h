// The header values of serve_asset, as pure functions of the key or the
// bytes. Separate from serve_asset so that each rule can be checked alone.
#pragma once

#include <string>
#include <string_view>

namespace velumora::web {

// By the extension of the key's last component, in ASCII lower case;
// "application/octet-stream" for names without one or unknown ones.
std::string_view content_type_for(std::string_view key);

// By the key's prefix ("/assets/" one year immutable; the picture folders
// 30 days), then pages and ".xml" "no-cache", anything else one day.
std::string_view cache_control_for(std::string_view key);

// The first 12 bytes of the SHA-256 of the bytes, in lower-case hex
// between double quotes.
std::string make_etag(std::string_view bytes);

// True when an If-None-Match value is "*" or lists `etag` (weak "W/"
// prefixes ignored; comparison exact, quotes included).
bool if_none_match_hits(std::string_view header_value, std::string_view etag);

}  // namespace velumora::web
