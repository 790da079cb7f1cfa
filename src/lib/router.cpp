/*
 * Picks one handler for each request by its target and method, in a fixed order. Targets at "/api"
 * or under "/api/" go to the reverse proxy, with a ProxyState built from the AppState fields. A
 * GET on a streaming route is served by that route. Paths under the desktop prefix are wrapped
 * into an ApiRequest and answered as JSON. Everything else is served from the embedded assets.
 */
#include "lib/router.h"

#include "base/text.h"
#include "desktop_api/dispatcher.h"
#include "desktop_api/streaming_routes.h"
#include "http/helpers.h"
#include "lib/app_state.h"
#include "proxy/proxy.h"
#include "web/assets.h"

namespace velumora::lib {

using server::Request;
using server::Response;
using server::file_body_stream;

namespace {

// With the trailing slash, the bare path "/__desktop" does not match and falls through to the
// static handler.
constexpr std::string_view kDesktopPrefix = "/__desktop/";

Response serve_desktop_api(Request& request, std::string_view path, std::string_view query, lib::AppState& app) {
  // The declared length travels with the body, so the dispatcher sees both.
  http::ApiRequest api_request{request.declared_length(), request.method(), std::string(path), std::string(query),
                               request.body()};
  const http::ApiReply reply = desktop_api::handle_desktop_api(app.api, api_request);
  return http::json_response(reply.status, reply.value);
}

Response serve_static(Request& request, std::string_view path, lib::AppState& app) {
  // Any other method gets 405, with Allow naming the two accepted ones.
  if (request.method() != "GET" && request.method() != "HEAD") {
    Response response;
    response.status = 405;
    response.headers = {http::make_header("Allow", "GET, HEAD")};
    response.body = "405";
    return response;
  }
  const auto if_none_match = request.header("If-None-Match");

  while (path.starts_with('/')) path.remove_prefix(1);
  const std::string decoded = http::percent_decode(path, false);
  // This check runs after decoding, so an encoded backslash such as "%5C" is refused too.
  if (decoded.find('\\') != std::string::npos || has_control_character(decoded)) return http::status_response(400, "400");
  std::string_view text = decoded;
  while (text.ends_with('/')) text.remove_suffix(1);
  // "/" or "///" trims to nothing and redirects to the album page, which is not cached.
  if (text.empty()) {
    Response response;
    response.status = 302;
    response.headers = {http::make_header("Location", "/album"), http::make_header("Cache-Control", "no-store")};
    return response;
  }
  std::string_view last_segment;
  // Walks the segments: "a//b", "a/./b" or "a/../b" gives 400, so a key cannot climb out of or
  // alias the asset table. For "img/logo.png", last_segment ends as "logo.png".
  for (size_t start = 0;;) {
    const size_t slash = text.find('/', start);
    const std::string_view segment =
        text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (segment.empty() || segment == "." || segment == "..") return http::status_response(400, "400");
    last_segment = segment;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  const std::string key = "/" + std::string(text);
  if (web::is_website_path(key)) return http::status_response(404, "404");
  // The answer follows the file found ("/setup" finds "/setup.html").
  if (auto asset = app.assets(text)) return web::serve_asset(asset->key, std::move(asset->bytes), if_none_match);
  // A final segment with a dot, such as "missing.js", that found no asset is a 404. A dotless path
  // such as "album/3" gets index.html, so the web application handles its own routes.
  if (last_segment.find('.') != std::string_view::npos) return http::status_response(404, "404");
  if (auto index = app.assets("index.html")) {
    return web::serve_asset("/index.html", std::move(index->bytes), if_none_match);
  }
  return http::status_response(404, "404");
}

}  // namespace

bool is_proxied_target(std::string_view target) {
  // The query is split off first, so "/api?x=1" matches while "/apix" does not.
  const std::string_view path = http::split_url(target).first;
  return path == "/api" || path.starts_with("/api/");
}

Response handle_request(Request& request, lib::AppState& app) {
  const auto [path, query] = http::split_url(request.target());
  const std::string& method = request.method();
  // This is checked before any method test, so every method on "/api" reaches the proxy.
  if (is_proxied_target(request.target())) {
    return proxy::proxy_api_request(request, proxy::ProxyState{app.api_base, app.api_origin, app.client_tag, app.data_dir,
                                                               app.dev, app.http_agent, app.cookie_jar,
                                                               *app.secret_store});
  }
  if (method == "GET") {
    // Only GET looks for a streaming route. Other methods on such a path fall through, and the
    // static handler answers them with 405.
    if (const auto* route = desktop_api::find_streaming_route(path)) return route->serve(app.api, query);
  }
  if (path.starts_with(kDesktopPrefix)) return serve_desktop_api(request, path, query, app);
  return serve_static(request, path, app);
}

}  // namespace velumora::lib
