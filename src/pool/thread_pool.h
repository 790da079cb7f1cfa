// The shared data-parallel pool: a fixed set of worker threads that runs the
// parallel pieces of the export encoders and of the photo-preview pipeline.
// Any thread may call it, many at once; each call blocks until its own items
// have run and returns their results in item order. The calling thread only
// waits: items always run on the pool's workers, so per-thread state kept in
// thread_local storage by a task stays on the workers and lives as long as
// they do. Errors: an exception thrown by an item is rethrown to the caller.
//
//   ThreadPool& pool = *process_pool();
//   std::vector<Bytes> strips = pool.map_n(strip_count, [&](size_t i) { return encode_strip(i); });
//   pool.for_ranges(pixels, pool.size(), [&](size_t begin, size_t end) { convert(begin, end); });
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ranges>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace velumora::pool {

// "velumora-export-{index}": the full name of worker `index` (from 0).
std::string export_thread_name(size_t index);

class ThreadPool {
 public:
  // Starts max(workers, 1) threads at once; worker i names itself
  // export_thread_name(i). Throws std::system_error when a thread cannot be
  // started (the ones already started are stopped and joined first).
  explicit ThreadPool(size_t workers);
  // Joins the workers. No call may be in progress.
  ~ThreadPool();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  size_t size() const { return workers_.size(); }

  // Contract shared by map_n, map and for_ranges:
  // - `fn` is called concurrently from several workers, so it must be safe
  //   to call that way; each item or range is handed to exactly one worker.
  // - Returns after every item has run, even when some threw. If any threw,
  //   the exception of the lowest-numbered item that threw is rethrown here
  //   (not the first in time, so the outcome never depends on scheduling).
  //   The pool stays usable.
  // - Must not be called from one of this pool's own workers: the worker
  //   would wait for items queued behind it and could deadlock. Such a call
  //   throws std::logic_error instead.

  // Calls fn(i) for i in [0, n); returns the results in index order.
  template <class F>
  auto map_n(size_t n, F&& fn) -> std::vector<std::decay_t<std::invoke_result_t<F&, size_t>>> {
    using R = std::decay_t<std::invoke_result_t<F&, size_t>>;
    static_assert(!std::is_void_v<R>, "map_n needs a result; use for_ranges for side effects");
    // Staged in optionals: a worker writes only its own slot, R need not be
    // default-constructible, and std::vector<bool> (which packs bits that
    // neighbouring workers would share) is never written concurrently.
    std::vector<std::optional<R>> staged(n);
    auto task = [&](size_t i) { staged[i].emplace(std::invoke(fn, i)); };
    run_indexed(n, task);
    std::vector<R> results;
    results.reserve(n);
    for (auto& slot : staged) results.push_back(std::move(*slot));
    return results;
  }

  // Calls fn(items[i]) for every item (by reference: an item may be changed
  // by the one worker it is handed to); returns the results in item order.
  // `items` is any sized random-access range: a vector, array or span.
  template <std::ranges::random_access_range Items, class F>
    requires std::ranges::sized_range<Items>
  auto map(Items&& items, F&& fn)
      -> std::vector<std::decay_t<std::invoke_result_t<F&, std::ranges::range_reference_t<Items>>>> {
    auto first = std::ranges::begin(items);
    return map_n(std::ranges::size(items), [&](size_t i) {
      return std::invoke(fn, first[static_cast<std::iter_difference_t<decltype(first)>>(i)]);
    });
  }

  // Splits [0, total) into min(max(pieces, 1), total) contiguous, disjoint,
  // non-empty ranges whose sizes differ by at most one, and calls
  // fn(begin, end) for each. Meant for disjoint parts of one output buffer.
  template <class F>
  void for_ranges(size_t total, size_t pieces, F&& fn) {
    const size_t count = std::min(std::max<size_t>(pieces, 1), total);
    auto task = [&](size_t i) {
      const auto [begin, end] = piece_bounds(total, count, i);
      std::invoke(fn, begin, end);
    };
    run_indexed(count, task);
  }

 private:
  // One call's items. Lives on the calling thread's stack; guarded by mutex_.
  struct Batch {
    Batch(void (*call_fn)(void*, size_t), void* context_ptr, size_t items)
        : call(call_fn), context(context_ptr), count(items) {}

    void (*call)(void* context, size_t index);
    void* context;
    size_t count;
    size_t next = 0;      // next index to hand out
    size_t finished = 0;  // items that have returned or thrown
    size_t error_index = 0;
    std::exception_ptr error;
    std::condition_variable done;
  };

  struct Bounds {
    size_t begin;
    size_t end;
  };
  static Bounds piece_bounds(size_t total, size_t pieces, size_t index);

  template <class Task>
  void run_indexed(size_t count, Task& task) {
    run(count, [](void* context, size_t i) { (*static_cast<Task*>(context))(i); }, std::addressof(task));
  }

  // Queues `count` items, waits for all of them, rethrows the error if any.
  void run(size_t count, void (*call)(void*, size_t), void* context);
  void work(size_t index);
  void stop_and_join();

  std::mutex mutex_;
  std::condition_variable work_ready_;
  // Batches with items not yet handed out. A worker takes one item from the
  // front batch and moves that batch to the back, so concurrent callers are
  // served in turn and a large call does not hold up a small one.
  std::deque<Batch*> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The process-wide pool. Creates it with `workers` threads and returns true,
// or returns false and changes nothing when it exists already. Thread-safe.
// The pool is never destroyed: its workers (and the thread_local state they
// hold) live until the process ends.
bool install_process_pool(size_t workers);

// The process-wide pool, or nullptr before install_process_pool.
ThreadPool* process_pool();

}  // namespace velumora::pool
