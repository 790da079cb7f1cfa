// The desktop routes whose answer is a stream of bytes rather than a JSON
// object: GET "/__desktop/photos/decoded" (desktop_api/decoded_route),
// "/__desktop/photos/file" (an original byte for byte) and
// "/__desktop/export/read" (a finished export file). This is the one list
// of them: the router serves them with their handler, and the dispatcher
// answers any other method on their paths 405 "method_not_allowed".
// Request threads.
#pragma once

#include <string_view>

#include "desktop_api/api_state.h"
#include "server/http_server.h"

namespace velumora::desktop_api {

struct StreamingRoute {
  std::string_view path;  // the whole path, compared byte for byte
  server::Response (*serve)(ApiState& api, std::string_view query);  // GET, `query` still percent-encoded
};

// The streaming route of `path`, none when it names none.
const StreamingRoute* find_streaming_route(std::string_view path);

}  // namespace velumora::desktop_api
