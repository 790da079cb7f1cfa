#include "desktop_api/routes.h"
#include "fonts/font_families.h"

namespace velumora::desktop_api {

// Reads nothing of the request; the scan has no failure to report.
http::ApiReply fonts_route(RouteCall&) { return http::ApiReply{200, fonts::font_families()}; }

}  // namespace velumora::desktop_api
