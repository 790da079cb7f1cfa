// The "/__desktop/" routes: one entry that turns a request into a reply.
// Runs on request threads; never fails.
#pragma once

#include "http/api.h"

namespace velumora::lib {
struct ApiState;
}

namespace velumora::desktop_api {

http::ApiReply handle_desktop_api(lib::ApiState& api, http::ApiRequest& request);

}  // namespace velumora::desktop_api
