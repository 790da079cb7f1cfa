#include "pool/thread_pool.h"

#include <atomic>
#include <stdexcept>

#include "base/thread_name.h"

namespace velumora::pool {
namespace {

// The pool whose worker this thread is, so that a call back into the same
// pool is refused instead of deadlocking.
thread_local const ThreadPool* t_worker_of = nullptr;

std::mutex g_install_mutex;
std::atomic<ThreadPool*> g_process_pool{nullptr};

}  // namespace

std::string export_thread_name(size_t index) { return "velumora-export-" + std::to_string(index); }

ThreadPool::ThreadPool(size_t workers) {
  const size_t count = std::max<size_t>(workers, 1);
  workers_.reserve(count);
  try {
    for (size_t i = 0; i < count; ++i) {
      workers_.emplace_back([this, i] { work(i); });
      // Named here too, so that the names show once the pool exists.
      set_os_thread_name(workers_.back(), export_thread_name(i));
    }
  } catch (...) {
    stop_and_join();
    throw;
  }
}

ThreadPool::~ThreadPool() { stop_and_join(); }

void ThreadPool::stop_and_join() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_ready_.notify_all();
  for (auto& worker : workers_) worker.join();
}

ThreadPool::Bounds ThreadPool::piece_bounds(size_t total, size_t pieces, size_t index) {
  // The first `total % pieces` pieces take one extra element.
  const size_t base = total / pieces;
  const size_t extra = total % pieces;
  const size_t begin = index * base + std::min(index, extra);
  return {begin, begin + base + (index < extra ? 1 : 0)};
}

void ThreadPool::run(size_t count, void (*call)(void*, size_t), void* context) {
  if (t_worker_of == this) throw std::logic_error("ThreadPool called from one of its own workers");
  if (count == 0) return;
  Batch batch(call, context, count);
  {
    std::unique_lock lock(mutex_);
    queue_.push_back(&batch);
    work_ready_.notify_all();
    batch.done.wait(lock, [&] { return batch.finished == batch.count; });
  }
  if (batch.error) std::rethrow_exception(batch.error);
}

void ThreadPool::work(size_t index) {
  set_current_thread_name(export_thread_name(index));
  t_worker_of = this;
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) return;  // stopping, and no caller is waiting on us
    Batch* batch = queue_.front();
    queue_.pop_front();
    const size_t item = batch->next++;
    if (batch->next < batch->count) queue_.push_back(batch);
    lock.unlock();

    std::exception_ptr error;
    try {
      batch->call(batch->context, item);
    } catch (...) {
      error = std::current_exception();
    }

    lock.lock();
    if (error && (!batch->error || item < batch->error_index)) {
      batch->error = std::move(error);
      batch->error_index = item;
    }
    // Notified under the lock: once it is released the caller may return and
    // `batch` is gone, so it must not be touched after this.
    if (++batch->finished == batch->count) batch->done.notify_one();
  }
}

bool install_process_pool(size_t workers) {
  std::lock_guard lock(g_install_mutex);
  if (g_process_pool.load(std::memory_order_acquire) != nullptr) return false;
  // Deliberately leaked: the workers run until the process ends.
  g_process_pool.store(new ThreadPool(workers), std::memory_order_release);
  return true;
}

ThreadPool* process_pool() { return g_process_pool.load(std::memory_order_acquire); }

}  // namespace velumora::pool
