/*
 * Decides, apart from the transport, whether a request is refused, admitted by the launch token or
 * admitted by the session cookie. The host, origin and fetch-site checks run first, and any
 * failure refuses.
 */
#include "lib/gate.h"

#include "base/text.h"

namespace velumora::lib {

namespace {

constexpr std::string_view kLaunchPrefix = "/__k/";

// Splits the Cookie header on semicolons and trims each piece. It admits when any piece is exactly
// name=token; for example, with port 8080, "a=1; vmd_8080=T" matches on its second piece. A piece
// without '=' is skipped.
bool cookie_admits(std::string_view cookie_header, std::string_view name, std::string_view token) {
  size_t start = 0;
  for (;;) {
    const size_t semicolon = cookie_header.find(';', start);
    const std::string_view piece = trim_unicode(cookie_header.substr(
        start, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - start));
    if (const size_t eq = piece.find('='); eq != std::string_view::npos) {
      if (piece.substr(0, eq) == name && constant_time_equals(piece.substr(eq + 1), token)) return true;
    }
    if (semicolon == std::string_view::npos) return false;
    start = semicolon + 1;
  }
}

}  // namespace

std::string session_cookie_name(uint16_t port) { return "vmd_" + std::to_string(port); }

GateDecision decide_gate(const GateFields& fields, std::string_view token, uint16_t port) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  if (!fields.host || *fields.host != host) return GateDecision::kRefuse;
  // A missing origin or fetch site passes; only a value that is present and differs refuses.
  if (fields.origin && *fields.origin != "http://" + host) return GateDecision::kRefuse;
  if (fields.fetch_site && *fields.fetch_site != "none" && *fields.fetch_site != "same-origin") {
    return GateDecision::kRefuse;
  }
  // A launch path never falls back to the cookie: a wrong token refuses even when a valid cookie
  // is present.
  if (fields.target.starts_with(kLaunchPrefix)) {
    const std::string_view presented = fields.target.substr(kLaunchPrefix.size());
    return constant_time_equals(presented, token) ? GateDecision::kLaunch : GateDecision::kRefuse;
  }
  if (!fields.cookie || !cookie_admits(*fields.cookie, session_cookie_name(port), token)) return GateDecision::kRefuse;
  return GateDecision::kAdmit;
}

}  // namespace velumora::lib
