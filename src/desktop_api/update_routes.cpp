#include "desktop_api/open_url.h"
#include "desktop_api/routes.h"
#include "desktop_api/api_state.h"
#include "update/checker.h"

namespace velumora::desktop_api {

http::ApiReply update_status_route(RouteCall& call) {
  return http::ApiReply{200, update::update_status_json(*call.api.update)};
}

http::ApiReply update_check_route(RouteCall& call) {
  update::start_update_check(call.api.update);
  // Usually built before the thread has marked the phase.
  return http::ApiReply{200, update::update_status_json(*call.api.update)};
}

http::ApiReply update_start_route(RouteCall& call) {
  platform::Opener& opener = *call.api.opener;
  const auto started =
      update::start_update(*call.api.update, [&opener](std::string_view url) { return open_external_url(opener, url); });
  if (!started) return http::failure_reply(409, update::start_update_error_text(started.error()));
  return http::ApiReply{200, update::update_status_json(*call.api.update)};
}

// Neither the phase nor an accepted entry matters here: the page offers
// this link on its own. An opener started by a call a moment ago answers
// for this one too.
http::ApiReply update_apply_route(RouteCall& call) {
  if (call.api.busy.exporting.load()) return http::failure_reply(409, "busy");
  platform::Opener& opener = *call.api.opener;
  const bool opened = update::open_download_page(*call.api.update, *call.api.clock, [&opener](std::string_view url) {
    return open_external_url(opener, url);
  });
  if (!opened) return http::failure_reply(500, "open");
  return http::ApiReply{200, Json{{"ok", true}, {"manual", true}}};
}

}  // namespace velumora::desktop_api
