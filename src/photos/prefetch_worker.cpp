#include "photos/prefetch_worker.h"

#include <system_error>
#include <thread>
#include <utility>

#include "base/thread_name.h"

namespace velumora::photos {
namespace {

uint64_t saturating_sub(uint64_t a, uint64_t b) { return b > a ? 0 : a - b; }

// The index of the volume's first pending item, `next` moved onto it; none
// when the volume has no entry or no pending item. Mutex held.
std::optional<size_t> find_pending(PrefetchState& state, const std::string& key) {
  const auto found = state.by_volume.find(key);
  if (found == state.by_volume.end()) return std::nullopt;
  VolumeQueue& queue = found->second;
  while (queue.next < queue.indexes.size() && state.items[queue.indexes[queue.next]].state != ItemState::kPending) {
    ++queue.next;
  }
  if (queue.next == queue.indexes.size()) return std::nullopt;
  return queue.indexes[queue.next];
}

// May the candidate be read now? Inside the window, then within the budget;
// a candidate that fails waits (later items are not tried). Mutex held.
bool may_read(const PrefetchState& state, size_t index) {
  // index < cursor + window, written so that it cannot overflow.
  if (index >= state.cursor && index - state.cursor >= state.config.window) return false;
  const uint64_t size = state.items[index].size;
  return state.held <= state.config.budget && size <= state.config.budget - state.held;
}

// Records the outcome of one read; whatever is no longer wanted is left in
// `read` for the caller to free after the unlock. Mutex held.
void settle_read(PrefetchState& state, size_t index, uint64_t generation, Result<std::string>& read) {
  if (state.generation != generation) return;  // the queue was replaced meanwhile
  PrefetchItem& item = state.items[index];
  state.held = saturating_sub(state.held, item.size);
  if (item.state != ItemState::kReading) return;  // a taker gave up waiting
  if (!read) {
    item.state = ItemState::kDone;
    advance_prefetch_cursor(state);
    return;
  }
  item.state = ItemState::kReady;
  item.bytes = std::move(*read);
  state.held += item.bytes.size();
}

}  // namespace

std::string prefetch_thread_name(const std::string& key) { return "velumora-prefetch-" + key; }

void prefetch_worker(const std::string& key, std::shared_ptr<PrefetchState> shared) {
  // The "-" before the key is kept too: "velumo-dev:2049".
  set_current_thread_name(prefetch_thread_name(key), key.size() + 1);
  PrefetchState& state = *shared;
  std::unique_lock lock(state.mutex);
  for (;;) {
    if (state.stop) break;
    if (!state.items.empty() && std::chrono::steady_clock::now() - state.last_access > state.config.idle) {
      std::vector<PrefetchItem> dropped;
      dropped.swap(state.items);
      reset_prefetch_queue(state);
      lock.unlock();
      dropped.clear();
      lock.lock();
      continue;
    }
    const std::optional<size_t> candidate = find_pending(state, key);
    if (!candidate || !may_read(state, *candidate)) {
      state.changed.wait_for(lock, state.config.poll);
      continue;
    }
    PrefetchItem& item = state.items[*candidate];
    item.state = ItemState::kReading;
    state.held += item.size;
    const uint64_t generation = state.generation;
    const std::filesystem::path path = item.path;
    const FollowLinks links = item.links;
    lock.unlock();
    Result<std::string> read = read_on_volume(*state.volumes, path, links);
    lock.lock();
    settle_read(state, *candidate, generation, read);
    state.changed.notify_all();
    lock.unlock();
    read = Result<std::string>(std::string());  // the bytes nobody wanted, freed unlocked
    lock.lock();
  }
  lock.unlock();
}

void start_prefetch_worker(const std::string& key, std::shared_ptr<PrefetchState> state) {
  try {
    std::thread(prefetch_worker, key, std::move(state)).detach();
  } catch (const std::system_error&) {
    // Not retried: the key stays among the workers and its volume is read
    // by the requests themselves until the program restarts.
  }
}

}  // namespace velumora::photos
