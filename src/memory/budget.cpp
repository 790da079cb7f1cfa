/*
 * Counts bytes held against a fixed capacity under one mutex. Arrival order comes from a list of
 * pointers to waiters that live on their own stacks, and one condition variable wakes them on each
 * release, admission or departure. MemoryCharge returns its bytes through give_back when it is
 * released, shrunk or destroyed. Reclaimers sit in a separate list under their own mutex, so take
 * can run them without the budget's lock.
 */
#include "memory/budget.h"

#include <algorithm>

#include "memory/own_wait.h"

namespace velumora::memory {
namespace {

// A waiter looks at the clock at least this often, so that a deadline is
// met even without a wake-up.
constexpr std::chrono::milliseconds kRecheck{1000};

}  // namespace

uint64_t program_budget_for(std::optional<uint64_t> usable) {
  if (!usable || *usable == 0) return kUnknownBudget;
  // A quarter of usable memory, never below kMinBudget: 8 GiB gives 2 GiB, while 512 MiB gives 128
  // MiB, which is raised to 256 MiB.
  return std::max(*usable / 4, kMinBudget);
}

// --- MemoryCharge --------------------------------------------------------------

MemoryCharge& MemoryCharge::operator=(MemoryCharge&& other) noexcept {
  if (this != &other) {
    // Gives back what this charge held before adopting the other's bytes; the source is left at 0
    // bytes, so its destructor returns nothing.
    release();
    budget_ = std::move(other.budget_);
    bytes_ = other.bytes_;
    other.bytes_ = 0;
  }
  return *this;
}

void MemoryCharge::shrink_to(uint64_t bytes) {
  if (!budget_ || bytes >= bytes_) return;
  budget_->give_back(bytes_ - bytes);
  bytes_ = bytes;
}

void MemoryCharge::add(MemoryCharge other) {
  if (!other.budget_ || other.bytes_ == 0) return;
  // An empty charge takes over the other whole, budget included; otherwise the other is emptied,
  // so that only this charge gives the sum back.
  if (!budget_ || bytes_ == 0) {
    *this = std::move(other);
    return;
  }
  bytes_ += other.bytes_;
  other.bytes_ = 0;
  other.budget_.reset();
}

MemoryCharge MemoryCharge::split(uint64_t bytes) {
  const uint64_t moved = std::min(bytes, bytes_);
  // The new charge shares the budget, and this one keeps the rest; splitting 5 MiB off a 3 MiB
  // charge moves 3 MiB and leaves 0.
  if (!budget_ || moved == 0) return MemoryCharge();
  bytes_ -= moved;
  return MemoryCharge(budget_, moved);
}

void MemoryCharge::release() {
  if (budget_ && bytes_ > 0) budget_->give_back(bytes_);
  budget_.reset();
  bytes_ = 0;
}

// --- MemoryBudget ----------------------------------------------------------------

std::shared_ptr<MemoryBudget> MemoryBudget::make(uint64_t capacity, const platform::Clock& clock,
                                                 std::chrono::nanoseconds timeout) {
  return std::make_shared<MemoryBudget>(Private{}, capacity, clock, timeout);
}

std::shared_ptr<MemoryBudget> MemoryBudget::unlimited() { return make(UINT64_MAX, platform::system_clock()); }

MemoryBudget::MemoryBudget(Private, uint64_t capacity, const platform::Clock& clock, std::chrono::nanoseconds timeout)
    : capacity_(capacity), clock_(clock), timeout_(timeout) {}

bool MemoryBudget::fits_locked(uint64_t bytes) const {
  // An empty budget admits any size, which is the lone taker's over-commit; otherwise the test
  // cannot overflow: with capacity 100 and 70 in use, asking 40 checks 70 <= 60, which is false.
  return in_use_ == 0 || (bytes <= capacity_ && in_use_ <= capacity_ - bytes);
}

MemoryCharge MemoryBudget::admit_locked(uint64_t bytes) {
  // Saturating: an over-committed count never wraps.
  in_use_ = bytes > UINT64_MAX - in_use_ ? UINT64_MAX : in_use_ + bytes;
  high_water_ = std::max(high_water_, in_use_);
  ++admissions_;
  return MemoryCharge(shared_from_this(), bytes);
}

void MemoryBudget::give_back(uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    in_use_ = bytes > in_use_ ? 0 : in_use_ - bytes;
  }
  changed_.notify_all();
}

void MemoryBudget::reclaim() {
  std::lock_guard lock(reclaim_mutex_);
  for (auto& [id, reclaimer] : reclaimers_) reclaimer();
}

Result<MemoryCharge, MemoryError> MemoryBudget::take(uint64_t bytes) {
  if (bytes == 0) return MemoryCharge();
  std::unique_lock lock(mutex_);
  const auto admitted = [&] {
    MemoryCharge charge = admit_locked(bytes);
    lock.unlock();
    changed_.notify_all();  // for wait_until
    return charge;
  };
  // A newcomer is admitted at once only when nobody is queued, so it never passes an earlier
  // waiter.
  if (queue_.empty() && fits_locked(bytes)) return admitted();
  // Spare buffers go before anyone waits for their memory.
  lock.unlock();
  // Unlocked because reclaimers drop charges, and give_back takes this same lock.
  reclaim();
  lock.lock();
  if (queue_.empty() && fits_locked(bytes)) return admitted();

  OwnWait own_time;
  const Waiter me{bytes};
  // The waiter is a stack object; its list entry is erased on every path that leaves the loop,
  // before the object goes out of scope.
  const auto place = queue_.insert(queue_.end(), &me);
  changed_.notify_all();  // for wait_for_waiters
  const auto deadline = clock_.now() + timeout_;
  for (;;) {
    // Only the head of the queue can be admitted, so a large head holds back smaller takers behind
    // it.
    if (queue_.front() == &me && fits_locked(bytes)) {
      queue_.erase(place);
      return admitted();  // the next in line may fit too
    }
    const auto now = clock_.now();
    if (now >= deadline) {
      queue_.erase(place);
      lock.unlock();
      changed_.notify_all();
      return MemoryError::kBusy;
    }
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - now);
    // The bounded sleep limits how long a missing notification can delay the deadline and
    // abandonment checks.
    changed_.wait_for(lock, std::min<std::chrono::nanoseconds>(left, kRecheck));
    // Its request's peer may have left: its place goes to the next.
    if (queue_.front() == &me && fits_locked(bytes)) continue;
    lock.unlock();
    // Asked without the lock; a waiter that leaves the queue notifies, so the next in line
    // re-checks whether it now heads the queue and fits.
    const bool abandoned = own_wait_abandoned();
    lock.lock();
    if (abandoned) {
      queue_.erase(place);
      lock.unlock();
      changed_.notify_all();
      return MemoryError::kBusy;
    }
  }
}

std::optional<MemoryCharge> MemoryBudget::try_take(uint64_t bytes) {
  if (bytes == 0) return MemoryCharge();
  std::unique_lock lock(mutex_);
  // The same test as fits_locked but without the empty-budget exception, so try_take never
  // over-commits.
  if (!queue_.empty() || bytes > capacity_ || in_use_ > capacity_ - bytes) return std::nullopt;
  MemoryCharge charge = admit_locked(bytes);
  lock.unlock();
  changed_.notify_all();  // for wait_until
  return charge;
}

Result<void, MemoryError> MemoryBudget::grow(MemoryCharge& charge, uint64_t more) {
  if (more == 0) return {};
  if (auto extra = try_take(more)) {
    charge.add(std::move(*extra));
    return {};
  }
  // Holding some while waiting for more could leave two takers each
  // waiting for what the other holds.
  const uint64_t whole = charge.bytes() + more;
  // For example, a 10 MiB charge growing by 5 MiB that is not free gives back 10 MiB and then
  // takes 15 MiB in line.
  charge.release();
  auto taken = take(whole);
  if (!taken) return taken.error();
  charge = std::move(*taken);
  return {};
}

MemoryBudget::Reclaimer& MemoryBudget::Reclaimer::operator=(Reclaimer&& other) noexcept {
  if (this != &other) {
    // The old registration moves into a local whose destructor unregisters it before this one
    // adopts the other's id.
    Reclaimer dropped(std::move(*this));
    budget_ = std::move(other.budget_);
    id_ = other.id_;
  }
  return *this;
}

MemoryBudget::Reclaimer::~Reclaimer() {
  if (!budget_) return;
  std::lock_guard lock(budget_->reclaim_mutex_);
  std::erase_if(budget_->reclaimers_, [&](const auto& entry) { return entry.first == id_; });
}

MemoryBudget::Reclaimer MemoryBudget::add_reclaimer(std::function<void()> reclaim) {
  std::lock_guard lock(reclaim_mutex_);
  const uint64_t id = next_reclaimer_++;
  reclaimers_.emplace_back(id, std::move(reclaim));
  return Reclaimer(shared_from_this(), id);
}

void MemoryBudget::wake_waiters() { changed_.notify_all(); }

bool MemoryBudget::wait_until(const std::function<bool(uint64_t in_use, size_t waiting)>& holds,
                              std::chrono::milliseconds give_up) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, give_up, [&] { return holds(in_use_, queue_.size()); });
}

bool MemoryBudget::wait_for_waiters(size_t count, std::chrono::milliseconds give_up) {
  return wait_until([count](uint64_t, size_t waiting) { return waiting >= count; }, give_up);
}

uint64_t MemoryBudget::in_use() const {
  std::lock_guard lock(mutex_);
  return in_use_;
}

uint64_t MemoryBudget::admissions() const {
  std::lock_guard lock(mutex_);
  return admissions_;
}

uint64_t MemoryBudget::high_water() const {
  std::lock_guard lock(mutex_);
  return high_water_;
}

void MemoryBudget::reset_high_water() {
  std::lock_guard lock(mutex_);
  high_water_ = in_use_;
}

size_t MemoryBudget::waiting() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

}  // namespace velumora::memory
