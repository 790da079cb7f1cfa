// The request gate: the one thread that takes every parsed request, admits
// only those from the program's own web view (host, origin, fetch site and
// the session cookie of this run), exchanges the launch visit "/__k/{token}"
// for the session cookie, and serves each admitted request on a thread of
// its own, never more than 96 at a time (lib/request_slots.h: which waiting
// request is next, and which admitted one makes room for it). Launch visits
// and refusals are answered at once, never queued behind the slots.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "lib/gate.h"
#include "lib/request_slots.h"
#include "server/http_server.h"

namespace velumora::lib {

struct AppState;

struct AcceptLoopState {
  std::string token;  // the launch token: 48 lower-case hex digits
  std::shared_ptr<server::HttpServer> server;
  std::shared_ptr<AppState> app;
  std::shared_ptr<RequestSlots> slots;
  uint16_t port = 0;
};

// What the gate does with a request: decide_gate over its headers.
GateDecision decide_gate(const server::Request& request, std::string_view token, uint16_t port);

// Runs until the server's queue ends, with a second thread that starts the
// admitted requests as slots come free; both have ended when it returns.
void accept_loop(AcceptLoopState state);

// Body of one request thread: answers the request, lets go of it and of
// `app`, then gives its slot (`ticket`) back, so once every slot is free no
// request thread holds the state.
void serve_request(server::Request request, std::shared_ptr<AppState> app, std::shared_ptr<RequestSlots> slots,
                   uint64_t ticket);

}  // namespace velumora::lib
