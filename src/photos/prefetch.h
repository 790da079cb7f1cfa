// The read-ahead of originals. The web application announces the photos it
// will ask for next, in order (photos/prefetch); the queue then reads them
// into memory ahead of the requests, one worker thread per volume (see
// prefetch_worker.h), never more than `window` items past the client's
// cursor and never more than `budget` bytes. The file and preview routes
// take the bytes with take_prefetched, which may wait for a read in flight.
//
// Every enqueue replaces the whole queue (a new generation: reads and
// reservations of an older one change nothing). A queue nobody touched for
// `idle` is dropped by the workers, which keep running until stop.
//
// One mutex guards the queue and one condition variable serves workers and
// takers, always broadcast. Neither is held across file-system work, and the
// index's mutex is never taken while the queue's is held.
//
// Usage (a request thread):
//   if (std::optional<Prefetched> hit = take_prefetched(*photos.prefetch.state(), id)) {
//     // hit->bytes are the original's; keep hit->reservation until they
//     // have been sent, so that they stay counted in the read-ahead's budget.
//   }
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "photos/volume.h"

namespace velumora::photos {

struct PhotoState;

// Fixed at start-up. The durations are injectable so that tests run in
// milliseconds.
struct PrefetchConfig {
  uint64_t budget = 536870912;  // bytes held at most; also the ByteBudget's capacity
  uint64_t window = 24;         // an item is read only when its index < cursor + window
  std::chrono::steady_clock::duration take_wait = std::chrono::seconds(120);  // longest wait for a read in flight
  std::chrono::steady_clock::duration idle = std::chrono::seconds(300);  // an untouched queue is dropped after this
  std::chrono::steady_clock::duration poll = std::chrono::milliseconds(400);  // a worker's longest sleep
};

// Most ids one photos/prefetch request may announce.
inline constexpr size_t kMaxPrefetchIds = 20000;

enum class ItemState {
  kPending,  // not read yet
  kReading,  // a worker is reading it
  kReady,    // holds the bytes read
  kDone,     // taken, abandoned or failed; final
};

struct PrefetchItem {
  std::string path;  // the record's path when queued
  FollowLinks links = FollowLinks::kYes;  // follow_links_of the record
  ItemState state = ItemState::kPending;
  uint64_t size = 0;  // the record's size: the estimate of the bytes to read
  std::string bytes;  // while ready
};

// The items of one volume, in queue order; its worker has passed every
// entry before `next`.
struct VolumeQueue {
  std::vector<size_t> indexes;
  size_t next = 0;
};

// Shared (counted) by the photo state's handle, every worker and every
// live Reservation. Always made with std::make_shared.
struct PrefetchState : std::enable_shared_from_this<PrefetchState> {
  PrefetchState(std::shared_ptr<VolumeContext> volume_context, const PrefetchConfig& settings)
      : volumes(std::move(volume_context)), config(settings) {}
  PrefetchState(const PrefetchState&) = delete;
  PrefetchState& operator=(const PrefetchState&) = delete;

  std::condition_variable changed;  // broadcast after every change a worker or taker waits for
  std::mutex mutex;                 // guards the queue fields below

  // The queue.
  std::vector<PrefetchItem> items;  // an item's index is its position
  std::chrono::steady_clock::time_point last_access = std::chrono::steady_clock::now();  // last enqueue or take
  std::map<std::string, size_t, std::less<>> by_id;  // photo id → item index
  std::map<std::string, VolumeQueue> by_volume;      // volume key → its items
  std::set<std::string> workers;                     // keys whose worker was started; never shrinks
  uint64_t generation = 0;                           // + 1 at every reset
  size_t cursor = 0;                                 // first item not done (or the item count)
  // Bytes of the items being read (their estimate), of the items holding
  // bytes, and of the live reservations, all of the current generation.
  uint64_t held = 0;
  bool stop = false;

  const std::shared_ptr<VolumeContext> volumes;
  const PrefetchConfig config;
};

// The bytes of a taken item stay counted in `held` until their reservation
// is released: when it goes, or by release() earlier. A reservation of an
// older generation changes nothing (the reset already cleared held).
// Move-only.
class Reservation {
 public:
  Reservation() = default;
  Reservation(std::shared_ptr<PrefetchState> state, uint64_t generation, uint64_t bytes)
      : state_(std::move(state)), generation_(generation), bytes_(bytes) {}
  ~Reservation() { release(); }
  Reservation(Reservation&& other) noexcept
      : state_(std::move(other.state_)), generation_(other.generation_), bytes_(other.bytes_) {}
  Reservation& operator=(Reservation&& other) noexcept;
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

  uint64_t bytes() const { return state_ ? bytes_ : 0; }
  // release_reservation; later calls do nothing.
  void release();

 private:
  std::shared_ptr<PrefetchState> state_;
  uint64_t generation_ = 0;
  uint64_t bytes_ = 0;
};

// What take_prefetched hands over: the bytes (moved out of the queue, never
// copied) and their reservation. Move `bytes` out freely; keep the
// reservation as long as the bytes are in memory.
struct Prefetched {
  Reservation reservation;
  std::string bytes;  // declared last: freed before the reservation is released
};

// The body of photos/prefetch: replaces the queue with the records of `ids`
// in order, skipping repeated ids, ids without a record and records larger
// than the budget; starts a worker for every volume key not seen before
// (threads that cannot be started are not retried). Looks records up and
// examines their paths before it locks the queue. Returns how many items
// were queued. Does nothing but count when the read-ahead is stopped or
// absent.
uint64_t enqueue_prefetch(PhotoState& photos, const std::vector<std::string>& ids);

// The read-ahead's bytes of photo `id`, or none: none when the id is not
// queued, was taken or failed, or is still pending (then it is marked done,
// and the caller reads the file itself). For an item being read it waits up
// to config.take_wait for the read to settle; on time-out the item is
// abandoned (its bytes are dropped when the read ends). Any thread.
std::optional<Prefetched> take_prefetched(PrefetchState& state, std::string_view id);

// Gives a reservation's bytes back to `held` when it is of the current
// generation; wakes the workers either way.
void release_reservation(Reservation& reservation);

// Empties the queue and starts a new generation: items, by_id and by_volume
// cleared, cursor and held 0. The caller holds the state's mutex.
void reset_prefetch_queue(PrefetchState& state);

// Moves the cursor past the done items at its place. The caller holds the
// state's mutex.
void advance_prefetch_cursor(PrefetchState& state);

// Sets `stop` under the mutex, then wakes every waiter. Workers end at the
// top of their next turn: at once when idle, after the read in progress
// otherwise.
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
