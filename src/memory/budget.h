// The program's one memory budget: every large buffer a request holds
// (a body read into memory, an export band, a preview's buffers, a whole
// original) takes its bytes here before it is allocated, and gives them
// back when it is freed. Each request bounds its own buffers; the budget
// bounds their sum, so no mix of pages, albums and exports can make the
// program run out of memory.
//
// Takers are served in arrival order: one that does not fit waits, and so
// does everyone behind it. A taker larger than the whole budget is let in
// once nothing else is held (it runs alone), so none is refused for its
// size. One that cannot have its bytes within the time-out (60 s) gets
// MemoryError::kBusy and holds nothing; callers answer it as 503 "busy",
// having changed nothing. The wait is marked as the program's own time
// (memory/own_wait.h), never a peer's.
//
// Holders of memory they can do without (spare buffers kept for reuse)
// take it with try_take, which never waits and never jumps the queue, and
// register a reclaimer that gives it up when a taker would have to wait.
//
// Made once at start-up and shared by counted reference (each charge holds
// one); every method is safe on any thread.
//
// Usage:
//   auto charge = budget->take(bytes);
//   if (!charge) return Error::kBusy;       // 503 "busy"
//   std::string buffer(bytes, '\0');         // allocated only now
//   // keep `*charge` as long as `buffer` lives
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>

#include "base/result.h"
#include "platform/clock.h"

namespace velumora::memory {

// Buffers up to this size are taken without asking the budget: a small
// request never waits.
inline constexpr uint64_t kSmallBuffer = uint64_t{1} << 20;
// The longest a taker waits before it is answered busy.
inline constexpr std::chrono::seconds kBudgetWait{60};
// The budget of a program that may use `usable` bytes of memory (the
// smaller of physical memory and its cgroup's limit): a quarter of it, at
// least kMinBudget; kUnknownBudget when the system does not tell.
inline constexpr uint64_t kMinBudget = uint64_t{256} << 20;
inline constexpr uint64_t kUnknownBudget = uint64_t{512} << 20;
uint64_t program_budget_for(std::optional<uint64_t> usable);

enum class MemoryError {
  kBusy,  // the bytes could not be had within the time-out: 503 "busy"
};

class MemoryBudget;

// Bytes taken from a budget, given back when dropped. Move-only; empty
// when default-made or moved from.
class MemoryCharge {
 public:
  MemoryCharge() = default;
  ~MemoryCharge() { release(); }
  MemoryCharge(MemoryCharge&& other) noexcept : budget_(std::move(other.budget_)), bytes_(other.bytes_) {
    other.bytes_ = 0;
  }
  MemoryCharge& operator=(MemoryCharge&& other) noexcept;
  MemoryCharge(const MemoryCharge&) = delete;
  MemoryCharge& operator=(const MemoryCharge&) = delete;

  uint64_t bytes() const { return bytes_; }
  // Gives back all but `bytes` (nothing when it holds no more).
  void shrink_to(uint64_t bytes);
  // Takes over `other`'s bytes; both must come from the same budget (or
  // either be empty).
  void add(MemoryCharge other);
  // Moves `bytes` of this charge (all of it when it holds fewer) into a
  // charge of their own, to go with a buffer handed on.
  MemoryCharge split(uint64_t bytes);
  // Gives everything back now.
  void release();

 private:
  friend class MemoryBudget;
  MemoryCharge(std::shared_ptr<MemoryBudget> budget, uint64_t bytes) : budget_(std::move(budget)), bytes_(bytes) {}
  std::shared_ptr<MemoryBudget> budget_;
  uint64_t bytes_ = 0;
};

class MemoryBudget : public std::enable_shared_from_this<MemoryBudget> {
  struct Private {};

 public:
  // `clock` gives the deadlines of waits and must outlive the budget.
  static std::shared_ptr<MemoryBudget> make(uint64_t capacity, const platform::Clock& clock,
                                            std::chrono::nanoseconds timeout = kBudgetWait);
  // A budget that never makes anyone wait, for parts used without one.
  static std::shared_ptr<MemoryBudget> unlimited();

  MemoryBudget(Private, uint64_t capacity, const platform::Clock& clock, std::chrono::nanoseconds timeout);
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  // Takes `bytes` in arrival order; waits (an OwnWait) while earlier takers
  // wait or the bytes do not fit, up to the time-out, then answers kBusy
  // holding nothing. Over-commits once for a taker alone in the budget.
  // Nothing is asked for 0 bytes. A wait whose thread's observer says it
  // is abandoned (memory/own_wait.h; asked at least every second) gives up
  // with kBusy at once.
  Result<MemoryCharge, MemoryError> take(uint64_t bytes);

  // `bytes` when they fit now and nobody waits; none otherwise. Never waits.
  std::optional<MemoryCharge> try_take(uint64_t bytes);

  // Adds `more` bytes to `charge` (of this budget, or empty) without ever
  // waiting while holding: when they are not free at once, everything the
  // charge holds is given back and the whole is taken again in line, as
  // take does. On kBusy the charge is left empty.
  Result<void, MemoryError> grow(MemoryCharge& charge, uint64_t more);

  // Something that gives held memory up (by dropping its charges) when
  // called. Called without the budget's lock, on a taker's thread, before
  // the taker waits. Unregistered when the registration is dropped, which
  // waits for a call in progress.
  class Reclaimer {
   public:
    Reclaimer() = default;
    Reclaimer(Reclaimer&& other) noexcept : budget_(std::move(other.budget_)), id_(other.id_) {}
    Reclaimer& operator=(Reclaimer&& other) noexcept;
    Reclaimer(const Reclaimer&) = delete;
    Reclaimer& operator=(const Reclaimer&) = delete;
    ~Reclaimer();

   private:
    friend class MemoryBudget;
    Reclaimer(std::shared_ptr<MemoryBudget> budget, uint64_t id) : budget_(std::move(budget)), id_(id) {}
    std::shared_ptr<MemoryBudget> budget_;
    uint64_t id_ = 0;
  };
  [[nodiscard]] Reclaimer add_reclaimer(std::function<void()> reclaim);

  // Wakes the waiters to look at the clock again (after a test moved it).
  void wake_waiters();
  // Blocks until `holds` is true of the bytes in use and the number of
  // takers waiting, or `give_up` passes (real time); true when it is. For
  // tests that wait on the event.
  bool wait_until(const std::function<bool(uint64_t in_use, size_t waiting)>& holds,
                  std::chrono::milliseconds give_up);
  // wait_until at least `count` takers wait.
  bool wait_for_waiters(size_t count, std::chrono::milliseconds give_up);

  uint64_t capacity() const { return capacity_; }
  uint64_t in_use() const;
  // How many times bytes were let in so far: a measure of activity.
  uint64_t admissions() const;
  // The most ever held at once since the start or the last reset.
  uint64_t high_water() const;
  void reset_high_water();
  size_t waiting() const;

 private:
  friend class MemoryCharge;
  struct Waiter {
    uint64_t bytes;
  };
  bool fits_locked(uint64_t bytes) const;
  MemoryCharge admit_locked(uint64_t bytes);
  void give_back(uint64_t bytes);
  void reclaim();

  const uint64_t capacity_;
  const platform::Clock& clock_;
  const std::chrono::nanoseconds timeout_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a release, a departure from the queue, a new waiter
  uint64_t in_use_ = 0;
  uint64_t high_water_ = 0;
  uint64_t admissions_ = 0;
  std::list<const Waiter*> queue_;  // in arrival order

  std::mutex reclaim_mutex_;  // held while reclaimers are called or changed
  std::list<std::pair<uint64_t, std::function<void()>>> reclaimers_;
  uint64_t next_reclaimer_ = 1;
};

}  // namespace velumora::memory
