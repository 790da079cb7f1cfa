// The gate's checks of one request, apart from the transport: the request
// comes from the program's own web view (host, origin, fetch site) and
// either presents the launch token in "/__k/{token}" or carries the
// session cookie of this run. Pure, so that hostile headers can be tried
// without a server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velumora::lib {

enum class GateDecision { kRefuse, kLaunch, kAdmit };

// The headers the gate reads (the first of each name) and the target.
struct GateFields {
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> fetch_site;
  std::optional<std::string_view> cookie;
  std::string_view target;
};

// What the gate does with a request. Compares the token in constant time.
GateDecision decide_gate(const GateFields& fields, std::string_view token, uint16_t port);

// "vmd_{port}".
std::string session_cookie_name(uint16_t port);

}  // namespace velumora::lib
