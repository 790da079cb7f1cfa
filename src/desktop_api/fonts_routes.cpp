#include "desktop_api/routes.h"

namespace velumora::desktop_api {

// Placeholder until the font scanner lands.
http::ApiReply fonts_route(RouteCall&) { return http::error_reply(404, "not_found"); }

}  // namespace velumora::desktop_api
