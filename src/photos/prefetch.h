// The read-ahead of originals: its fixed settings and its shared state.
// Start-up makes the state empty; the queue, its workers and the takers
// come with the read-ahead itself. Stopping (when the photo state is torn
// down) sets `stop` and wakes every worker, which ends at the top of its
// next turn; the state is freed when the last worker drops its share.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "photos/volume.h"

namespace velumora::photos {

// Fixed at start-up.
struct PrefetchConfig {
  uint64_t budget = 536870912;                 // bytes held at most; also the ByteBudget's capacity
  uint64_t window = 24;                        // items read ahead of the client's cursor
  std::chrono::seconds take_wait{120};         // longest wait for an item being read
  std::chrono::seconds idle{300};              // an untouched queue is dropped after this
};

// Shared (counted) by the photo state's handle and every worker.
struct PrefetchState {
  PrefetchState(std::shared_ptr<VolumeContext> volume_context, const PrefetchConfig& settings)
      : volumes(std::move(volume_context)), config(settings) {}

  std::condition_variable changed;  // broadcast after every change a worker or taker waits for
  std::mutex mutex;                 // guards the queue fields below
  std::chrono::steady_clock::time_point last_access = std::chrono::steady_clock::now();
  uint64_t generation = 0;
  uint64_t cursor = 0;
  uint64_t held = 0;
  bool stop = false;
  const std::shared_ptr<VolumeContext> volumes;
  const PrefetchConfig config;
};

// Sets `stop` under the mutex, then wakes every waiter.
void stop_prefetch(PrefetchState& state);

// The photo state's owning share of the read-ahead: stops it when it goes.
class PrefetchHandle {
 public:
  PrefetchHandle() = default;
  explicit PrefetchHandle(std::shared_ptr<PrefetchState> state) : state_(std::move(state)) {}
  ~PrefetchHandle() {
    if (state_) stop_prefetch(*state_);
  }
  PrefetchHandle(PrefetchHandle&&) noexcept = default;
  PrefetchHandle& operator=(PrefetchHandle&& other) noexcept {
    if (this != &other) {
      if (state_) stop_prefetch(*state_);
      state_ = std::move(other.state_);
    }
    return *this;
  }
  PrefetchHandle(const PrefetchHandle&) = delete;
  PrefetchHandle& operator=(const PrefetchHandle&) = delete;

  // Null until the photo state is loaded.
  const std::shared_ptr<PrefetchState>& state() const { return state_; }

 private:
  std::shared_ptr<PrefetchState> state_;
};

}  // namespace velumora::photos
