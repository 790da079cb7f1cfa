/*
 * Sorts each address the web view reports into three outcomes: load inside, open in the default
 * browser, or refuse. Navigations and new-window requests share one classifier. Downloads reuse it
 * and also allow data URLs. Only classify_navigation decides; the hooks act on its answer and hand
 * outside links to the opener.
 */
#include "lib/navigation.h"

#include "config/build_constants.h"
#include "desktop_api/open_url.h"
#include "web/assets.h"

namespace velumora::lib {
namespace {

using Kind = NavigationDecision::Kind;

NavigationDecision classify(std::string_view address, uint16_t server_port) {
  const auto url = url::parse_url(address);
  if (!url) return {Kind::kRefuse, {}};
  return classify_navigation(*url, server_port);
}

}  // namespace

bool is_own_server_url(const url::Url& url, uint16_t server_port) {
  if (url.scheme != "http" || !url.host || *url.host != "127.0.0.1") return false;
  return url.port.value_or(80) == server_port;
}

bool is_local_host(const url::Url& url) {
  // A URL with no host counts as local, so it is refused rather than opened outside.
  if (!url.host) return true;
  const std::string& host = *url.host;
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1" ||
         (host.size() >= 10 && host.ends_with(".localhost"));
}

NavigationDecision classify_navigation(const url::Url& url, uint16_t server_port) {
  const std::string& scheme = url.scheme;
  if (scheme == "http" || scheme == "https") {
    if (is_own_server_url(url, server_port)) {
      if (!web::is_website_path(url.path)) return {Kind::kLoadInside, {}};
      // A page of the vendor's site that the application links as a local
      // path: shown on the site itself.
      std::string outside = std::string(build::kSiteOrigin) + url.path;
      if (url.query) outside += "?" + *url.query;
      return {Kind::kOpenOutside, outside};
    }
    // Other loopback addresses, including the server's own host on a different port, are refused
    // rather than opened in the browser.
    if (is_local_host(url)) return {Kind::kRefuse, {}};
    return {Kind::kOpenOutside, url.href()};
  }
  if (scheme == "mailto") return {Kind::kOpenOutside, url.href()};
  if (scheme == "about") {
    return url.path == "blank" || url.path == "srcdoc" ? NavigationDecision{Kind::kLoadInside, {}}
                                                       : NavigationDecision{Kind::kRefuse, {}};
  }
  if (scheme == "blob") {
    // A blob URL's path holds its creator's URL, so the blob loads inside only when that creator
    // is the program's own server.
    const auto inner = url::parse_url(url.path);
    if (inner && is_own_server_url(*inner, server_port)) return {Kind::kLoadInside, {}};
    return {Kind::kRefuse, {}};
  }
  return {Kind::kRefuse, {}};
}

bool on_navigation(platform::Opener& opener, uint16_t server_port, std::string_view address) {
  const NavigationDecision decision = classify(address, server_port);
  if (decision.kind == Kind::kOpenOutside) (void)desktop_api::open_external_url(opener, decision.url);
  // Only a decision to load inside answers true. An outside link is handed to the opener and still
  // answers false.
  return decision.kind == Kind::kLoadInside;
}

void on_new_window(platform::Opener& opener, uint16_t server_port, std::string_view address) {
  const NavigationDecision decision = classify(address, server_port);
  if (decision.kind == Kind::kOpenOutside) (void)desktop_api::open_external_url(opener, decision.url);
}

bool allow_download(uint16_t server_port, std::string_view address) {
  const auto url = url::parse_url(address);
  if (!url) return false;
  // Data URLs may always be downloaded; any other address must be one the view would load inside.
  if (url->scheme == "data") return true;
  return classify_navigation(*url, server_port).kind == Kind::kLoadInside;
}

}  // namespace velumora::lib
