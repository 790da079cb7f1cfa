#include "desktop_api/routes.h"

namespace velumora::desktop_api {

// Placeholders until the install routes land.
http::ApiReply install_mode_route(RouteCall&) { return http::error_reply(404, "not_found"); }
http::ApiReply install_run_route(RouteCall&) { return http::error_reply(404, "not_found"); }
http::ApiReply install_uninstall_route(RouteCall&) { return http::error_reply(404, "not_found"); }
http::ApiReply install_quit_route(RouteCall&) { return http::error_reply(404, "not_found"); }

}  // namespace velumora::desktop_api
