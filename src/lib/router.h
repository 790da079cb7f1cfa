// The request router: turns every admitted request into one response, by
// path and method: the reverse proxy ("/api"), the byte-streaming desktop
// routes (decoded previews, original files, finished exports), the JSON
// desktop services ("/__desktop/") and the embedded web application.
// Never fails; never reads the request body itself.
#pragma once

#include "server/http_server.h"

namespace velumora::lib {

struct AppState;

server::Response handle_request(server::Request& request, AppState& app);

}  // namespace velumora::lib
