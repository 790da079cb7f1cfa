#include "desktop_api/request_body.h"
#include "desktop_api/routes.h"
#include "desktop_api/settings.h"
#include "lib/app_state.h"

namespace velumora::desktop_api {

http::ApiReply get_settings_route(RouteCall& call) {
  return http::ApiReply{200, settings_snapshot(call.api.settings)};
}

http::ApiReply post_settings_route(RouteCall& call) {
  const auto& declared = call.request.declared_length;
  if (declared && *declared > kSettingsLimit) return http::error_reply(413, "too_large");
  // One byte past the limit tells a body that is too long.
  auto body = read_body_limited(call.request, kSettingsLimit + 1);
  if (!body) {
    return body.error().code == "too_large" ? http::error_reply(413, "too_large")
                                            : http::error_reply(400, "bad_request");
  }
  if (body->size() > kSettingsLimit) return http::error_reply(413, "too_large");
  auto value = parse_json(*body);
  if (!value || !value->is_object()) return http::error_reply(400, "bad_request");
  return files::file_error_reply(save_settings(call.api.settings, *value));
}

}  // namespace velumora::desktop_api
