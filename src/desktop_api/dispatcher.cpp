#include "desktop_api/dispatcher.h"

namespace velumora::desktop_api {

// No desktop route is served yet: every name is unknown.
http::ApiReply handle_desktop_api(lib::ApiState&, http::ApiRequest&) { return http::error_reply(404, "not_found"); }

}  // namespace velumora::desktop_api
