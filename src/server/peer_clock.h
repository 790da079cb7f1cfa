// How long a request in progress has been held up by its peer: the time its
// thread spent waiting on the peer's socket since the peer last moved
// `stall_bytes` (body bytes received, or answer bytes taken). Time the
// request spends on anything else (its own work, the program's resources, a
// remote service) never counts, and neither does a wait marked as the
// program's own. Written by the thread doing the connection's I/O, read by
// any thread (the gate, judging which request to cut). Internal to the
// server.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace velumora::server {

class PeerClock {
 public:
  using Clock = std::chrono::steady_clock;

  // A new request: nothing owed, nothing paused.
  void start(uint64_t stall_bytes) {
    std::lock_guard lock(mutex_);
    waiting_since_.reset();
    waited_ = quiet_from_ = Clock::duration::zero();
    moved_since_ = 0;
    stall_bytes_ = stall_bytes;
    paused_ = false;
  }
  // The request is done: it is no longer held up by anyone.
  void stop() {
    std::lock_guard lock(mutex_);
    waiting_since_.reset();
  }

  void wait_began(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    waiting_since_ = now;
  }
  void wait_ended(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (waiting_since_) waited_ += now - *waiting_since_;
    waiting_since_.reset();
  }
  void moved(uint64_t bytes) {
    std::lock_guard lock(mutex_);
    moved_since_ += bytes;
    if (moved_since_ >= stall_bytes_) {
      moved_since_ = 0;
      quiet_from_ = waited_;
    }
  }
  // While paused the request waits on the program itself.
  void set_paused(bool paused) {
    std::lock_guard lock(mutex_);
    paused_ = paused;
  }

  bool paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
  }

  // Zero unless the request is waiting on its peer right now.
  Clock::duration stalled_for(Clock::time_point now) const {
    std::lock_guard lock(mutex_);
    if (paused_ || !waiting_since_) return Clock::duration::zero();
    return waited_ + (now - *waiting_since_) - quiet_from_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<Clock::time_point> waiting_since_;
  Clock::duration waited_{};      // waiting on the peer, in all
  Clock::duration quiet_from_{};  // `waited_` when the peer last moved stall_bytes_
  uint64_t moved_since_ = 0;
  uint64_t stall_bytes_ = 1024;
  bool paused_ = false;
};

}  // namespace velumora::server
