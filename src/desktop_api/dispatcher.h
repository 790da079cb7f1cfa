// The "/__desktop/" routes: one entry that turns a request into a reply.
// Runs on request threads; never fails.
#pragma once

#include "http/api.h"

namespace velumora::desktop_api {

struct ApiState;

http::ApiReply handle_desktop_api(ApiState& api, http::ApiRequest& request);

}  // namespace velumora::desktop_api
