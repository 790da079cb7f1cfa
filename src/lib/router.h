// The request router: turns every admitted request into one response, by
// path and method: the reverse proxy ("/api"), the byte-streaming desktop
// routes (decoded previews, original files, finished exports), the JSON
// desktop services ("/__desktop/") and the embedded web application.
// Never fails; never reads the request body itself.
#pragma once

#include <string_view>

#include "server/http_server.h"

namespace velumora::lib {

struct AppState;

server::Response handle_request(server::Request& request, AppState& app);

// True for the targets the router sends to the reverse proxy: the path
// "/api" or one under "/api/". The gate counts these calls apart.
bool is_proxied_target(std::string_view target);

}  // namespace velumora::lib
