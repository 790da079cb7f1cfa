// The C allocator's side of giving memory back to the system. glibc keeps
// what the program frees: a block above its mmap threshold is mapped on its
// own and unmapped when freed, but the threshold rises to the size of every
// such block freed (up to 32 MiB), after which megabyte buffers come from
// the per-thread arenas and stay resident once freed; free pages in the
// middle of an arena stay too. A program that has answered a burst of
// previews or exports would keep hundreds of megabytes it no longer uses.
//
// tune_allocator fixes the thresholds, so that every large buffer is its own
// mapping, returned at once when freed; IdleTrim gives the arenas' free
// pages back once the program has been quiet for a moment.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "memory/budget.h"

namespace velumora::memory {

// Blocks from this size up are mapped on their own (and unmapped when
// freed); the threshold no longer moves.
inline constexpr size_t kOwnMappingBytes = size_t{256} << 10;

// Arenas the threads share (glibc's default is 8 per processor).
inline constexpr int kArenas = 8;

// Sets the allocator's thresholds as above, and its arenas to kArenas.
// Call once, first thing in main, before any other thread starts.
void tune_allocator();

// A thread ("velumora-trim") that returns the allocator's free pages to the
// system once `quiet` has passed with nothing taken from `budget` after
// something was: the end of a burst of work. Trims nothing while work goes
// on. Stops and joins in its destructor.
class IdleTrim {
 public:
  explicit IdleTrim(std::shared_ptr<MemoryBudget> budget, std::chrono::milliseconds quiet = std::chrono::seconds(2));
  ~IdleTrim();
  IdleTrim(const IdleTrim&) = delete;
  IdleTrim& operator=(const IdleTrim&) = delete;

  // Trims done so far.
  uint64_t trims() const;

 private:
  void run();

  const std::shared_ptr<MemoryBudget> budget_;
  const std::chrono::milliseconds quiet_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  uint64_t trims_ = 0;
  std::thread thread_;  // last: starts once the fields above are made
};

}  // namespace velumora::memory
