/*
 * Handles the small desktop requests: edition and port info, opening an external link, the
 * export-busy flag, quitting, and machine details. A route that takes a body answers 400
 * "bad_request" when its JSON or its field cannot be read.
 */
#include "desktop_api/api_state.h"
#include "desktop_api/busy.h"
#include "desktop_api/machine_info.h"
#include "desktop_api/open_url.h"
#include "desktop_api/request_body.h"
#include "desktop_api/routes.h"

namespace velumora::desktop_api {

http::ApiReply info_route(RouteCall& call) {
  const uint16_t port = call.api.port;
  Json info = desktop_edition();
  // True only when the server listens on 47861; any other port, such as 47862, gives false.
  info["mainPort"] = port == 47861;
  info["port"] = port;
  return http::ApiReply{200, std::move(info)};
}

http::ApiReply open_route(RouteCall& call) {
  const auto body = read_json_body(call.request);
  if (!body) return http::error_reply(400, "bad_request");
  const auto url = json_url_field(*body);
  if (!url) return http::error_reply(400, "bad_request");
  if (!url->starts_with("https://") && !url->starts_with("http://")) return http::error_reply(400, "bad_url");
  if (!open_external_url(*call.api.opener, *url)) return http::error_reply(400, "bad_url");
  return http::ok_reply();
}

http::ApiReply busy_route(RouteCall& call) {
  const auto body = read_json_body(call.request);
  if (!body) return http::error_reply(400, "bad_request");
  const auto exporting = json_exporting_field(*body);
  if (!exporting) return http::error_reply(400, "bad_request");
  set_exporting(call.api.busy, *exporting);
  return http::ok_reply();
}

http::ApiReply quit_route(RouteCall& call) {
  // Closing first, so that the close guard lets the exit it causes through.
  call.api.busy.closing.store(true);
  call.api.request_exit();
  return http::ok_reply();
}

http::ApiReply machine_route(RouteCall& call) { return http::ApiReply{200, machine_info(*call.api.machine)}; }

}  // namespace velumora::desktop_api
