/*
 * Derives an embedded asset's response headers from its key or its bytes. The media type comes
 * from the last path component's extension, looked up in a fixed table. The cache rule comes from
 * the key's prefix and suffix. The ETag is a quoted hex prefix of a SHA-256, and the If-None-Match
 * test compares against that ETag. No state is shared: each function reads only its arguments and
 * constant tables.
 */
#include "web/asset_headers.h"

#include <array>
#include <utility>

#include "base/digest.h"
#include "base/text.h"

namespace velumora::web {
namespace {

constexpr std::string_view kOctetStream = "application/octet-stream";

// Searched linearly in this order against an extension already lower-cased, so an entry must be
// lower case to ever match. Text types carry a charset; binary ones do not.
constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kContentTypes = {{
    {"html", "text/html; charset=utf-8"},
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"json", "application/json; charset=utf-8"},
    {"webmanifest", "application/manifest+json; charset=utf-8"},
    {"wasm", "application/wasm"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"txt", "text/plain; charset=utf-8"},
    {"md", "text/plain; charset=utf-8"},
    {"xml", "application/xml; charset=utf-8"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
}};

// Up to 12 bytes of digest: 24 hex digits, enough to tell versions apart.
constexpr size_t kEtagDigestBytes = 12;

}  // namespace

std::string_view content_type_for(std::string_view key) {
  const std::string_view name = key.substr(key.rfind('/') + 1);  // npos + 1 == 0: the whole key
  const size_t dot = name.rfind('.');
  // The value ".." has its last dot at 1, so it needs its own test. A leading dot, as in ".env",
  // counts as no extension. A trailing dot leaves an empty extension that matches no entry.
  if (name == ".." || dot == std::string_view::npos || dot == 0) return kOctetStream;
  const std::string extension = ascii_lower(name.substr(dot + 1));
  for (const auto& [known, type] : kContentTypes) {
    if (extension == known) return type;
  }
  return kOctetStream;
}

std::string_view cache_control_for(std::string_view key) {
  // Order matters: "/assets/" is tested first, so "/assets/x.html" stays immutable rather than
  // no-cache. 31536000 s is 365 days, 2592000 s is 30 days and 86400 s is one day.
  if (key.starts_with("/assets/")) return "public, max-age=31536000, immutable";
  for (std::string_view folder : {"/library/", "/samples/", "/brand/", "/icons/"}) {
    if (key.starts_with(folder)) return "public, max-age=2592000";
  }
  if (key.ends_with(".html") || key.ends_with(".xml")) return "no-cache";
  return "public, max-age=86400";
}

std::string make_etag(std::string_view bytes) {
  const Sha256Digest digest = sha256(bytes);
  // The 12 bytes become 24 hex digits. The quotes are part of the tag, and if_none_match_hits
  // compares with them included.
  return "\"" + hex_lower(std::span(digest).first(kEtagDigestBytes)) + "\"";
}

bool if_none_match_hits(std::string_view header_value, std::string_view etag) {
  const std::string_view value = trim_unicode(header_value);
  // A "*" counts only as the whole trimmed value; inside a list it is compared like any tag.
  if (value == "*") return true;
  size_t start = 0;
  for (;;) {
    const size_t comma = value.find(',', start);
    // For the last piece comma is npos, and substr with npos takes the rest. For example, W/"ab",
    // "cd" yields W/"ab" and then "cd".
    std::string_view piece = trim_unicode(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
    while (piece.starts_with("W/")) piece.remove_prefix(2);
    if (piece == etag) return true;
    if (comma == std::string_view::npos) return false;
    start = comma + 1;
  }
}

}  // namespace velumora::web
