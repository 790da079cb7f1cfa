#include "memory/allocator.h"

#include <malloc.h>

#include "base/thread_name.h"

namespace velumora::memory {

void tune_allocator() {
  // Setting either threshold also stops glibc from moving both (mallopt(3)).
  (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnMappingBytes));
  // The top of an arena is returned once this much of it is free.
  (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kOwnMappingBytes));
  // Fewer arenas hold fewer half-empty pages: with large blocks mapped on
  // their own, the arenas serve only small ones.
  (void)::mallopt(M_ARENA_MAX, kArenas);
}

IdleTrim::IdleTrim(std::shared_ptr<MemoryBudget> budget, std::chrono::milliseconds quiet)
    : budget_(std::move(budget)), quiet_(quiet), thread_([this] { run(); }) {}

IdleTrim::~IdleTrim() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

uint64_t IdleTrim::trims() const {
  std::lock_guard lock(mutex_);
  return trims_;
}

void IdleTrim::run() {
  set_current_thread_name("velumora-trim");
  uint64_t trimmed_at = budget_->admissions();
  uint64_t seen = trimmed_at;
  std::unique_lock lock(mutex_);
  while (!wake_.wait_for(lock, quiet_, [&] { return stopping_; })) {
    const uint64_t now = budget_->admissions();
    if (now != seen) {  // still busy: look again after another quiet spell
      seen = now;
      continue;
    }
    if (now == trimmed_at) continue;  // nothing since the last trim
    lock.unlock();
    (void)::malloc_trim(0);
    lock.lock();
    trimmed_at = now;
    ++trims_;
  }
}

}  // namespace velumora::memory
