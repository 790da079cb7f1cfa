#include "desktop_api/routes.h"

namespace velumora::desktop_api {

http::ApiReply info_route(RouteCall&) { return http::error_reply(404, "not_found"); }
http::ApiReply open_route(RouteCall&) { return http::error_reply(404, "not_found"); }
http::ApiReply busy_route(RouteCall&) { return http::error_reply(404, "not_found"); }
http::ApiReply quit_route(RouteCall&) { return http::error_reply(404, "not_found"); }
http::ApiReply machine_route(RouteCall&) { return http::error_reply(404, "not_found"); }
http::ApiReply get_settings_route(RouteCall&) { return http::error_reply(404, "not_found"); }
http::ApiReply post_settings_route(RouteCall&) { return http::error_reply(404, "not_found"); }

}  // namespace velumora::desktop_api
