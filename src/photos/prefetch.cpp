/*
 * Replaces and drains the read-ahead queue shared with the per-volume workers. enqueue_prefetch
 * looks ids up without the lock, then under the queue mutex swaps out the old items, starts a new
 * generation, rebuilds the items and the id and volume maps, and starts a worker for each volume
 * key met for the first time. take_prefetched hands a ready item's bytes over with a Reservation
 * that keeps them counted in held until released.
 */
#include "photos/prefetch.h"

#include <set>
#include <utility>

#include "photos/index.h"
#include "photos/prefetch_worker.h"
#include "photos/state.h"

namespace velumora::photos {
namespace {

// Clamps at 0 instead of wrapping: held 100 minus bytes 150 gives 0.
uint64_t saturating_sub(uint64_t a, uint64_t b) { return b > a ? 0 : a - b; }

// One queued original, found before the queue is locked.
struct KeptEntry {
  std::string id;
  std::string path;
  FollowLinks links;
  uint64_t size;
  std::string volume;
};

// Keeps the first occurrence of each id, so ids [a, b, a] queue a then b; seen holds views into
// `ids`, which outlives the loop. A record larger than the whole budget is skipped because
// may_read could never admit it.
std::vector<KeptEntry> find_entries(PhotoIndex& index, const std::vector<std::string>& ids, uint64_t budget) {
  std::vector<KeptEntry> kept;
  std::set<std::string_view> seen;
  for (const std::string& id : ids) {
    if (!seen.insert(id).second) continue;
    std::optional<Record> record = find_record(index, id);
    if (!record || record->size > budget) continue;
    std::string volume = volume_key(record->path);
    const FollowLinks links = follow_links_of(*record);
    kept.push_back(KeptEntry{id, std::move(record->path), links, record->size, std::move(volume)});
  }
  return kept;
}

}  // namespace

// Gives back what this reservation holds before taking over the other's share; the moved-from
// shared_ptr is left empty, so its own release does nothing.
Reservation& Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    generation_ = other.generation_;
    bytes_ = other.bytes_;
  }
  return *this;
}

void Reservation::release() {
  if (!state_) return;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->generation == generation_) state_->held = saturating_sub(state_->held, bytes_);
    state_->changed.notify_all();
  }
  // The share is dropped only after the lock is gone, because this may be the state's last owner
  // and destroying it would destroy the mutex.
  state_.reset();
}

void release_reservation(Reservation& reservation) { reservation.release(); }

void reset_prefetch_queue(PrefetchState& state) {
  ++state.generation;
  state.items.clear();
  state.by_id.clear();
  state.by_volume.clear();
  state.cursor = 0;
  state.held = 0;
}

void advance_prefetch_cursor(PrefetchState& state) {
  while (state.cursor < state.items.size() && state.items[state.cursor].state == ItemState::kDone) ++state.cursor;
}

uint64_t enqueue_prefetch(PhotoState& photos, const std::vector<std::string>& ids) {
  const std::shared_ptr<PrefetchState>& shared = photos.prefetch.state();
  if (!shared) return 0;
  PrefetchState& state = *shared;
  std::vector<KeptEntry> kept = find_entries(photos.index, ids, state.config.budget);

  std::vector<std::string> new_volumes;
  std::vector<PrefetchItem> dropped;  // freed after the unlock
  {
    std::lock_guard lock(state.mutex);
    // Swapping instead of clearing leaves the old items in `dropped`, whose buffers are destroyed
    // on return, outside the lock.
    dropped.swap(state.items);
    reset_prefetch_queue(state);
    state.last_access = std::chrono::steady_clock::now();
    state.items.reserve(kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
      KeptEntry& entry = kept[i];
      state.by_id[entry.id] = i;
      state.items.push_back(PrefetchItem{std::move(entry.path), entry.links, ItemState::kPending, entry.size, {}});
      state.by_volume[entry.volume].indexes.push_back(i);
      // Once stop is set no worker is started; since workers only grows, each volume key gets at
      // most one start attempt.
      if (!state.stop && state.workers.insert(entry.volume).second) new_volumes.push_back(entry.volume);
    }
  }
  for (const std::string& key : new_volumes) start_prefetch_worker(key, shared);
  state.changed.notify_all();
  return kept.size();
}

std::optional<Prefetched> take_prefetched(PrefetchState& state, std::string_view id) {
  const auto deadline = std::chrono::steady_clock::now() + state.config.take_wait;
  std::unique_lock lock(state.mutex);
  state.last_access = std::chrono::steady_clock::now();
  for (;;) {
    const auto found = state.by_id.find(id);
    if (found == state.by_id.end()) return std::nullopt;
    PrefetchItem& item = state.items[found->second];
    switch (item.state) {
      case ItemState::kPending:
        // The worker will not read it now: the caller reads the file itself.
        item.state = ItemState::kDone;
        advance_prefetch_cursor(state);
        state.changed.notify_all();
        return std::nullopt;
      case ItemState::kReady: {
        // held is not raised here: settle_read already counted these bytes when it stored them,
        // and the reservation carries that count on.
        Prefetched taken{Reservation(state.shared_from_this(), state.generation, item.bytes.size()),
                         std::move(item.bytes)};
        item.bytes = std::string();
        item.state = ItemState::kDone;
        advance_prefetch_cursor(state);
        state.changed.notify_all();
        return taken;
      }
      case ItemState::kDone:
        return std::nullopt;
      case ItemState::kReading:
        if (std::chrono::steady_clock::now() >= deadline) {
          // Abandoned: the worker drops the bytes when its read ends.
          item.state = ItemState::kDone;
          advance_prefetch_cursor(state);
          return std::nullopt;
        }
        // The queue may be replaced meanwhile; the id is looked up again.
        state.changed.wait_until(lock, deadline);
        break;
    }
  }
}

void stop_prefetch(PrefetchState& state) {
  {
    std::lock_guard lock(state.mutex);
    state.stop = true;
  }
  state.changed.notify_all();
}

}  // namespace velumora::photos
