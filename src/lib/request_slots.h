// The gate's request slots: how many admitted requests run at once, which
// waiting request gets the next free slot, and which admitted request gives
// its slot up when one is waiting.
//
// The gate queues every admitted request here (enqueue) and never waits;
// the admitting thread takes them out as slots come free (next_admitted)
// and each request thread gives its slot back when it is done (release).
// Rules, in order:
// - A waiting request that has arrived (Request::arrived: nothing of it is
//   still to come from its peer) goes before one whose body has yet to
//   come; among each kind, first come, first served.
// - Calls of the remote service hold at most `proxy_slots` of the slots,
//   and requests whose body has yet to come at most `body_wait_slots`;
//   beyond that they wait, and other requests pass them.
// - While a request that has arrived waits and every slot (or, for a call
//   of the remote service, every one of theirs) is taken, the admitted request
//   stalled longest (RequestWatch::stalled_for: its peer moved fewer than
//   `stall_bytes` over `stall_window` of waiting on it) is cut; a request
//   working, or waiting on the program or on the remote service, never is.
//   Once a request has waited `pressed_stall_window`, that is the window.
//   One shell.log line tells of the cuts, at most one a second.
// Thread-safe; the admitting thread is the only one that waits in
// next_admitted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "server/http_server.h"

namespace velumora::lib {

inline constexpr size_t kMaxRequestsInFlight = 96;

class RequestSlots {
 public:
  // The slots, proxy share and stall rule of `limits`.
  RequestSlots();
  explicit RequestSlots(const server::ServerLimits& limits);
  RequestSlots(const RequestSlots&) = delete;
  RequestSlots& operator=(const RequestSlots&) = delete;

  // A slot without a request (never cut), for whoever wants to fill the
  // slots by hand: blocks while every slot is taken, then takes one, which
  // release_acquired gives back.
  void acquire();
  void release_acquired();

  // Requests admitted whose threads have not finished, and slots taken by
  // acquire.
  size_t in_flight();
  // Blocks until no slot is taken.
  void wait_idle();
  // Requests queued for a slot.
  size_t waiting();
  // Admitted requests stalled past the stall window right now.
  size_t stalled();
  // Requests cut since the start.
  uint64_t cuts();

  // Where the lines about cuts go (shell.log); none by default. Set before
  // the admitting thread starts.
  void set_log(std::function<void(const std::string&)> log);

  // Queues an admitted request for a slot; `proxied`: a call of the remote
  // service. Returns at once. Dropped (its connection closes) once closed.
  void enqueue(server::Request request, bool proxied);

  struct Admitted {
    server::Request request;
    uint64_t ticket;  // give it back with release(ticket)
  };
  // Blocks until a queued request has a slot, cutting stalled requests to
  // make room meanwhile; empty once closed.
  std::optional<Admitted> next_admitted();
  // The admitted request of `ticket` is done.
  void release(uint64_t ticket);

  // Ends next_admitted and drops the queued requests. Slots in use stay
  // taken until released.
  void close();

 private:
  struct Waiting {
    server::Request request;
    bool proxied;
    std::string what;  // method and path, for the log
    std::chrono::steady_clock::time_point since;
  };
  struct Running {
    server::RequestWatch watch;
    bool proxied;
    bool body_to_come;  // admitted before its body had arrived
    bool cut = false;
    std::string what;
  };
  // What the waiting requests are: the next to admit, and who might be
  // let in by a cut.
  struct Choice {
    std::optional<size_t> next;
    bool next_arrived = false;
    bool proxied_arrived_blocked = false;  // an arrived call waits for its share
    size_t arrived = 0;                    // waiting requests that have arrived
    size_t body_to_come = 0;               // and those that have not
    std::optional<std::chrono::steady_clock::time_point> oldest_arrived;  // since it waits
  };

  Choice choose();
  // Cuts the admitted request stalled longest (of the proxied calls alone
  // when `proxied_only`); returns how long until one may be due otherwise.
  std::chrono::steady_clock::duration cut_one(bool proxied_only, std::chrono::steady_clock::duration window,
                                              std::string& log_line);
  void note_cut(const Running& running, std::chrono::steady_clock::duration stalled, std::string& log_line);
  void log(const std::string& line);

  const size_t slots_;
  const size_t proxy_slots_;
  const size_t body_wait_slots_;
  const std::chrono::steady_clock::duration stall_window_;
  const std::chrono::steady_clock::duration pressed_stall_window_;
  std::function<void(const std::string&)> log_;

  std::mutex mutex_;
  std::condition_variable changed_;
  size_t taken_ = 0;          // slots in use: running requests and acquire's
  size_t proxied_taken_ = 0;  // of them, calls of the remote service
  size_t body_taken_ = 0;     // and requests admitted before their body
  size_t cuts_pending_ = 0;   // requests cut whose slots are not back yet
  uint64_t cuts_ = 0;
  uint64_t next_ticket_ = 1;
  bool closed_ = false;
  std::deque<Waiting> waiting_;
  std::map<uint64_t, Running> running_;
  // At most one line a second; the cuts in between are counted in the next.
  std::optional<std::chrono::steady_clock::time_point> logged_at_;
  uint64_t unlogged_cuts_ = 0;
};

}  // namespace velumora::lib
