#include "lib/accept_loop.h"

#include <system_error>
#include <thread>

#include "base/detached_thread.h"
#include "base/text.h"
#include "base/shell_log.h"
#include "http/helpers.h"
#include "lib/app_state.h"
#include "lib/router.h"
#include "memory/own_wait.h"

namespace velumora::lib {

using server::Request;
using server::Response;

namespace {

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

void report_failed_request(Request& request, lib::AppState& app, std::string_view what) noexcept {
  try {
    const auto [path, query] = http::split_url(request.target());
    append_shell_log(app.data_dir,
                                  "request failed: " + request.method() + " " + std::string(path) + ": " + std::string(what));
    if (!request.responded()) (void)request.respond(server::internal_error_response());
  } catch (...) {
    // Out of memory even for this: the request thread still ends cleanly.
  }
}

}  // namespace

GateDecision decide_gate(const Request& request, std::string_view token, uint16_t port) {
  GateFields fields;
  fields.host = request.header("Host");
  fields.origin = request.header("Origin");
  fields.fetch_site = request.header("Sec-Fetch-Site");
  fields.cookie = request.header("Cookie");
  fields.target = request.target();
  return decide_gate(fields, token, port);
}

namespace {

// Told of the request's waits on the program's own resources (memory, a
// volume, a picker, the remote service): the gate never judges the peer by
// them, and a wait whose peer has gone gives up.
class PeerWatch final : public memory::OwnWaitObserver {
 public:
  explicit PeerWatch(const Request& request) : request_(request), watch_(request.watch()) {}
  void own_wait_began() override { watch_.set_waiting_on_program(true); }
  void own_wait_ended() override { watch_.set_waiting_on_program(false); }
  bool wait_abandoned() override { return request_.peer_gone(); }

 private:
  const Request& request_;
  server::RequestWatch watch_;
};

// Handlers keep large buffers on the heap and JSON nesting is capped, so
// 1 MiB leaves a wide margin.
constexpr size_t kRequestThreadStack = 1 << 20;

// One request through the gate. Refusals and launch redirects go back to
// the request's own connection thread to be sent: a peer that never reads
// its answer holds up that thread, never this one. Admitted requests queue
// for a slot; the gate itself never waits for one.
void gate_request(AcceptLoopState& state, Request& request) {
  switch (decide_gate(request, state.token, state.port)) {
    case GateDecision::kRefuse:
      request.respond_on_connection(refusal());
      return;
    case GateDecision::kLaunch:
      request.respond_on_connection(launch_redirect(state.app->start_location, state.port, state.token));
      return;
    case GateDecision::kAdmit:
      break;
  }
  const bool proxied = is_proxied_target(request.target());
  state.slots->enqueue(std::move(request), proxied);
}

// Starts each request as it gets its slot, until the slots are closed.
void admit_loop(AcceptLoopState& state) {
  while (auto admitted = state.slots->next_admitted()) {
    const uint64_t ticket = admitted->ticket;
    try {
      // std::function needs a copyable callable: the request travels in a
      // shared holder. The thread hands over what it holds, so that nothing
      // of the request or the state outlives its slot.
      auto held = std::make_shared<Request>(std::move(admitted->request));
      const bool started = start_detached_thread(
          kRequestThreadStack, [held, app = state.app, slots = state.slots, ticket]() mutable {
            serve_request(std::move(*held), std::move(app), std::move(slots), ticket);
          });
      // No thread: the request is dropped (its connection closes) and its
      // slot is given back.
      if (!started) state.slots->release(ticket);
    } catch (...) {
      state.slots->release(ticket);
    }
  }
}

}  // namespace

void accept_loop(AcceptLoopState state) {
  state.slots->set_log([data_dir = state.app->data_dir](const std::string& line) {
    append_shell_log(data_dir, line);
  });
  std::thread admitter([&state] { admit_loop(state); });
  while (auto request = state.server->next()) {
    try {
      gate_request(state, *request);
    } catch (...) {
      // Out of memory on the gate: the request is dropped (its connection
      // closes) and the gate goes on with the next.
    }
  }
  state.slots->close();
  admitter.join();
}

void serve_request(Request request, std::shared_ptr<lib::AppState> app, std::shared_ptr<RequestSlots> slots,
                   uint64_t ticket) {
  // The request's waits on the program's own resources: its peer is never
  // judged by them, and a peer gone makes the wait pointless.
  PeerWatch watch(request);
  memory::ObserveOwnWaits observing(watch);
  // Nothing a handler throws may end the program: the request is answered
  // 500 (respond closes the connection instead when the answer has begun),
  // and the route, without its query, goes to shell.log.
  try {
    Response response = handle_request(request, *app);
    (void)request.respond(std::move(response));
  } catch (const std::exception& e) {
    report_failed_request(request, *app, e.what());
  } catch (...) {
    report_failed_request(request, *app, "unknown exception");
  }
  // The request and the state go before the slot: once every slot is free,
  // no request thread holds either, so whoever waits for that (the tests'
  // harness, before it destroys what the state uses) never sees the state
  // destroyed later on a request thread.
  { Request done = std::move(request); }
  app.reset();
  slots->release(ticket);
}

}  // namespace velumora::lib
