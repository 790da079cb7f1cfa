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

// The accept thread sends refusals itself; a peer that does not read them
// must not hold it up for long.
constexpr auto kGateSendTimeout = std::chrono::milliseconds(5000);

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

GateDecision decide_gate(const Request& request, std::string_view token, uint16_t port) {
  GateFields fields;
  fields.host = request.header("Host");
  fields.origin = request.header("Origin");
  fields.fetch_site = request.header("Sec-Fetch-Site");
  fields.cookie = request.header("Cookie");
  fields.target = request.target();
  return decide_gate(fields, token, port);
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
