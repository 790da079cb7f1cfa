#include "lib/accept_loop.h"

#include <system_error>
#include <thread>

#include "base/text.h"
#include "http/helpers.h"
#include "lib/app_state.h"
#include "lib/router.h"

namespace velumora::lib {

using server::Request;
using server::Response;

namespace {

constexpr std::string_view kLaunchPrefix = "/__k/";
// The accept thread sends refusals itself; a peer that does not read them
// must not hold it up for long.
constexpr auto kGateSendTimeout = std::chrono::milliseconds(5000);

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

Response refusal() {
  Response response;
  response.status = 403;
  response.headers = {http::make_header("Content-Type", "text/plain; charset=utf-8"),
                      http::make_header("Cache-Control", "no-store")};
  response.body = "403";
  return response;
}

Response launch_redirect(std::string_view location, uint16_t port, std::string_view token) {
  Response response;
  response.status = 302;
  std::string cookie = session_cookie_name(port);
  cookie += '=';
  cookie += token;
  cookie += "; Path=/; HttpOnly; SameSite=Strict";
  response.headers = {http::make_header("Location", location), http::make_header("Set-Cookie", cookie),
                      http::make_header("Cache-Control", "no-store")};
  return response;
}

}  // namespace

void RequestSlots::acquire() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return count_ < kMaxRequestsInFlight; });
  ++count_;
}

void RequestSlots::release() {
  {
    std::lock_guard lock(mutex_);
    --count_;
  }
  cv_.notify_all();
}

size_t RequestSlots::in_flight() {
  std::lock_guard lock(mutex_);
  return count_;
}

void RequestSlots::wait_idle() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return count_ == 0; });
}

std::string session_cookie_name(uint16_t port) { return "vmd_" + std::to_string(port); }

GateDecision decide_gate(const Request& request, std::string_view token, uint16_t port) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  const auto host_header = request.header("Host");
  if (!host_header || *host_header != host) return GateDecision::kRefuse;
  if (const auto origin = request.header("Origin"); origin && *origin != "http://" + host) {
    return GateDecision::kRefuse;
  }
  if (const auto site = request.header("Sec-Fetch-Site"); site && *site != "none" && *site != "same-origin") {
    return GateDecision::kRefuse;
  }
  const std::string& target = request.target();
  if (target.starts_with(kLaunchPrefix)) {
    const std::string_view presented = std::string_view(target).substr(kLaunchPrefix.size());
    return constant_time_equals(presented, token) ? GateDecision::kLaunch : GateDecision::kRefuse;
  }
  const auto cookie = request.header("Cookie");
  if (!cookie || !cookie_admits(*cookie, session_cookie_name(port), token)) return GateDecision::kRefuse;
  return GateDecision::kAdmit;
}

void accept_loop(AcceptLoopState state) {
  while (auto request = state.server->next()) {
    switch (decide_gate(*request, state.token, state.port)) {
      case GateDecision::kRefuse:
        request->set_send_timeout(kGateSendTimeout);
        (void)request->respond(refusal());
        continue;
      case GateDecision::kLaunch:
        request->set_send_timeout(kGateSendTimeout);
        (void)request->respond(launch_redirect(state.app->start_location, state.port, state.token));
        continue;
      case GateDecision::kAdmit:
        break;
    }
    state.slots->acquire();
    try {
      std::thread(serve_request, std::move(*request), state.app, state.slots).detach();
    } catch (const std::system_error&) {
      // No thread: the request is dropped (its connection closes) and its
      // slot is given back.
      state.slots->release();
    }
  }
}

void serve_request(Request request, std::shared_ptr<lib::AppState> app, std::shared_ptr<RequestSlots> slots) {
  Response response = handle_request(request, *app);
  (void)request.respond(std::move(response));
  slots->release();
}

}  // namespace velumora::lib
