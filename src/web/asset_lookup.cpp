#include "base/text.h"
#include "web/asset_headers.h"
#include "web/assets.h"

namespace velumora::web {
namespace {

constexpr std::string_view kIndexPage = "index.html";

struct ResolvedAsset {
  std::string key;
  std::string bytes;
  std::string_view mime_type;
};

// WHATWG MIME Sniffing §7.1, the HTML patterns: after leading white space,
// one of these tags (ASCII case-insensitive), then a space or ">".
bool looks_like_html(std::string_view bytes) {
  constexpr std::string_view kTags[] = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  const size_t start = bytes.find_first_not_of("\t\n\f\r ");
  if (start == std::string_view::npos) return false;
  bytes.remove_prefix(start);
  for (std::string_view tag : kTags) {
    if (bytes.size() > tag.size() && starts_with_ascii_ci(bytes, tag) &&
        (bytes[tag.size()] == ' ' || bytes[tag.size()] == '>')) {
      return true;
    }
  }
  return false;
}

// The window shell's resolver: one trailing "/" off, one leading "/" off,
// then the path, path + ".html", path + "/index.html" and finally the index
// page. An HTML page is typed by its content whatever its name, which is
// why asset_lookup has to recognise the last fallback. The path comes
// decoded from the router and is not decoded again: a second decode would
// turn "%255C" into a backslash after the router's checks.
std::optional<ResolvedAsset> resolve_asset(const AssetTable& table, std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  if (path.starts_with('/')) path.remove_prefix(1);
  const std::string key = "/" + std::string(path);
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", "/" + std::string(kIndexPage)}) {
    if (auto bytes = asset_get(table, candidate)) {
      const std::string_view type = looks_like_html(*bytes) ? "text/html" : content_type_for(candidate);
      return ResolvedAsset{candidate, std::move(*bytes), type};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<FoundAsset> asset_lookup(const AssetTable& table, std::string_view path) {
  if (path.empty()) path = kIndexPage;
  auto answer = resolve_asset(table, path);
  if (!answer) return std::nullopt;
  if (!path.ends_with(".html") && answer->mime_type.starts_with("text/html")) {
    // Identical to the index page: the resolver's last fallback, not a file
    // of that name. A missing script must not come back as HTML.
    const auto index = resolve_asset(table, kIndexPage);
    if (!index || index->bytes == answer->bytes) return std::nullopt;
  }
  return FoundAsset{std::move(answer->key), std::move(answer->bytes)};
}

}  // namespace velumora::web
