// The read-ahead's workers: one thread per volume key, started by
// enqueue_prefetch the first time the key is met and running until stop.
// A worker reads its volume's pending items in queue order, each under the
// volume's lock (read_on_volume) with the queue's mutex released, as long as
// the item lies inside the window and its size fits the budget; otherwise
// it sleeps until woken or config.poll passes. It also drops a queue left
// untouched for config.idle.
#pragma once

#include <memory>
#include <string>

#include "photos/prefetch.h"

namespace velumora::photos {

// The program's name of the worker of `key`: "velumora-prefetch-{key}". The
// OS gets it cut to 15 bytes keeping the key's tail, so that workers of
// different volumes stay apart.
std::string prefetch_thread_name(const std::string& key);

// The body of a worker thread; returns once stop is set. Holds its share of
// the state until then.
void prefetch_worker(const std::string& key, std::shared_ptr<PrefetchState> state);

// Starts prefetch_worker(key, state) on a detached thread with the default
// stack size. A thread that cannot be started is ignored.
void start_prefetch_worker(const std::string& key, std::shared_ptr<PrefetchState> state);

}  // namespace velumora::photos
