// The reverse proxy: every request whose path is "/api" or lies under
// "/api/" is forwarded to the remote service, with the client tag and the
// program's own cookies for that service, and the answer is relayed with
// its Location made relative. Bodies stream both ways; neither is held
// whole in memory.
//
// Runs on the request's own thread; any number of calls at once share the
// agent and the cookie jar. Never fails: its own refusals are
// {"error":"bad_path"} 400 and {"error":"not_found"} 404; an upstream call
// that gets no answer is {"error":"offline"} 502 with one line on the
// error stream. Any upstream status is relayed as it is.
#pragma once

#include <filesystem>
#include <string>

#include "agent/http_agent.h"
#include "platform/secret_store.h"
#include "proxy/cookie_jar.h"
#include "server/http_server.h"

namespace velumora::proxy {

// What the proxy uses of the shared state, borrowed from it.
struct ProxyState {
  const std::string& api_base;    // the service's origin, no trailing "/"
  const std::string& api_origin;  // sent as Origin
  const std::string& client_tag;  // sent as X-Velumora-Client
  const std::filesystem::path& data_dir;
  bool dev;                       // developer paths forwarded only when set
  agent::AgentSlot& http_agent;
  CookieJar& cookie_jar;
  platform::SecretStore& secret_store;
};

server::Response proxy_api_request(server::Request& request, const ProxyState& state);

}  // namespace velumora::proxy
