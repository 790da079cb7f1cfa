// Delivery of the embedded web application to the local web server.
//
// The router's static branch calls, for each GET or HEAD request:
// is_website_path on the key (true: 404 without a lookup), asset_lookup on
// the relative path, and on a hit serve_asset with the key. Every function
// is pure and runs on the request threads concurrently, without locks;
// nothing is cached between requests.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/http_server.h"
#include "web/asset_table.h"

namespace velumora::web {

// An asset found by asset_lookup: the key of the file actually found
// ("/setup.html" for the path "setup") and its bytes. The answer's type,
// cache rule and policy follow this key, not the request's path.
struct FoundAsset {
  std::string key;
  std::string bytes;
};

// The asset for a relative path (no leading "/"; empty means
// "index.html"), already percent-decoded by the caller, or nothing. A path
// without extension also finds path + ".html" and path + "/index.html". A
// missing name ending in ".html" answers "index.html"; any other miss
// answers nothing, so the caller decides between its own fallback page and
// 404.
std::optional<FoundAsset> asset_lookup(const AssetTable& table, std::string_view path);

// True for the paths of the vendor's public website ("/en", "/blog",
// "/huong-dan", "/phien-ban", "/chinh-sach", "/mua-goi", alone or followed
// by "/"), which the program never serves. Byte for byte, case-sensitive.
bool is_website_path(std::string_view path);

// The complete answer for one asset: 200 with the bytes as body, or 304
// with an empty body when `if_none_match` (the raw header value) names the
// content's ETag or is "*". Headers, in order: Content-Type, Cache-Control,
// ETag, X-Content-Type-Options, Referrer-Policy, and for a 200 answer whose
// key ends in ".html" a Content-Security-Policy admitting exactly the
// page's inline scripts. Never fails, whatever the bytes.
server::Response serve_asset(std::string_view key, std::string bytes, std::optional<std::string_view> if_none_match);

}  // namespace velumora::web
