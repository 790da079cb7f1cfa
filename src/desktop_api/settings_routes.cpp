/*
 * Answers the settings routes: GET returns a copy of the stored object, and POST reads a bounded
 * body and saves it whole in place of the old one.
 */
#include "desktop_api/api_state.h"
#include "desktop_api/error_replies.h"
#include "desktop_api/routes.h"
#include "desktop_api/settings.h"
#include "http/body_reader.h"

namespace velumora::desktop_api {

http::ApiReply get_settings_route(RouteCall& call) {
  return http::ApiReply{200, settings_snapshot(call.api.settings)};
}

http::ApiReply post_settings_route(RouteCall& call) {
  auto body = http::read_body(call.request.body, call.request.declared_length, kSettingsLimit);
  if (!body) {
    return body.error().error == BodyError::kTooLarge ? http::error_reply(413, "too_large")
                                                            : http::error_reply(400, "bad_request");
  }
  auto value = parse_json(*body);
  // Arrays, strings and numbers are refused as well, because the store's value must always stay
  // one JSON object.
  if (!value || !value->is_object()) return http::error_reply(400, "bad_request");
  return file_error_reply(save_settings(call.api.settings, *value));
}

}  // namespace velumora::desktop_api
