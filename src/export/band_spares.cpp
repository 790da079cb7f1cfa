/*
 * Keeps converted bands and pixel buffers in one list, oldest first, under one mutex, together
 * with their total bytes. give_back and give_back_pixels first get a budget charge through
 * charge_for; keep_locked then drops idle spares and the oldest beyond the cap and appends the new
 * one. take and take_pixels search newest first and remove what they match. Each sweep moves
 * spares into a local vector that is destroyed after the lock is released. With a clock,
 * keep_locked starts a thread that sweeps every tick until the list is empty or the destructor
 * sets stopping_.
 */
#include "export/band_spares.h"

#include <algorithm>
#include <system_error>

#include "base/thread_name.h"

namespace velumora::exporting {
namespace {

// samples16 counts two bytes each, so 1000 samples count 1000 bytes at 8 bits and 2000 at 16.
uint64_t bytes_of(const RgbBand& band) { return band.samples8.size() + band.samples16.size() * 2; }

}  // namespace

BandSpares::BandSpares() : BandSpares(memory::MemoryBudget::unlimited(), {}) {}

BandSpares::BandSpares(std::function<uint64_t()> stamp, std::chrono::milliseconds tick)
    : BandSpares(memory::MemoryBudget::unlimited(), std::move(stamp), tick) {}

BandSpares::BandSpares(std::shared_ptr<memory::MemoryBudget> memory, std::function<uint64_t()> stamp,
                       std::chrono::milliseconds tick)
    : memory_(std::move(memory)), stamp_(std::move(stamp)), tick_(tick) {
  reclaimer_ = memory_->add_reclaimer([this] { release_all(); });
}

BandSpares::~BandSpares() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex that the loop checks after each wait; the notify then ends the wait
    // before the tick runs out.
    stopping_ = true;
  }
  wake_.notify_all();
  if (releaser_.joinable()) releaser_.join();
}

void BandSpares::start_releasing_locked() {
  // releasing_ stays true until the loop exits, so at most one loop runs; without stamp_ there is
  // no time to test idleness against.
  if (!stamp_ || releasing_ || stopping_) return;
  // A thread that ended its loop may still be on its way out; it takes
  // no lock there.
  if (releaser_.joinable()) releaser_.join();
  try {
    releaser_ = std::thread([this] { release_while_kept(); });
    // If the thread cannot start, releasing_ stays false and the next keep tries again.
    releasing_ = true;
  } catch (const std::system_error&) {
  }
}

void BandSpares::release_while_kept() {
  set_current_thread_name("velumora-spares");
  std::unique_lock lock(mutex_);
  while (!stopping_ && !spares_.empty()) {
    wake_.wait_for(lock, tick_);
    std::vector<Spare> released;
    take_idle_locked(stamp_(), released);
    if (!released.empty()) {
      // Unmapping takes a while: not under the lock.
      lock.unlock();
      released.clear();
      lock.lock();
    }
  }
  // Cleared under the lock, so a later keep_locked joins this exiting thread and starts a fresh
  // one.
  releasing_ = false;
}

void BandSpares::take_idle_locked(uint64_t now, std::vector<Spare>& released) {
  // Strictly more than kSpareIdleSeconds: a spare stamped 100 survives at 110 and goes at 111.
  const auto idle = [&](const Spare& spare) { return now > spare.stamp + kSpareIdleSeconds; };
  for (auto& spare : spares_) {
    if (!idle(spare)) continue;
    bytes_ -= spare.bytes;
    released.push_back(std::move(spare));
  }
  // The loop left moved-from entries in place; the same test, on stamps that were not moved,
  // erases exactly those.
  std::erase_if(spares_, idle);
}

void BandSpares::keep_locked(Spare spare, std::vector<Spare>& released) {
  // The new spare's stamp serves as the current time for the sweep.
  take_idle_locked(spare.stamp, released);
  const uint64_t size = spare.bytes;
  // Oldest go first until the new spare fits: with two 100 MiB spares kept and 100 MiB arriving,
  // 300 exceeds 256, so the older goes and 200 MiB remain.
  while (!spares_.empty() && bytes_ + size > kMaxSpareBandBytes) {
    bytes_ -= spares_.front().bytes;
    released.push_back(std::move(spares_.front()));
    spares_.erase(spares_.begin());
  }
  spares_.push_back(std::move(spare));
  bytes_ += size;
  start_releasing_locked();
}

RgbBand BandSpares::take(uint8_t bits, size_t samples, uint64_t now) {
  std::vector<Spare> released;  // destroyed after the lock: unmapping takes a while
  RgbBand found;
  std::lock_guard lock(mutex_);
  take_idle_locked(now, released);
  // Newest first: its pages are the likeliest to be still in cache.
  for (auto it = spares_.rbegin(); it != spares_.rend(); ++it) {
    // samples != 0 stops a pixel-buffer spare, whose band is empty, from matching a request for
    // zero samples.
    if (samples != 0 && it->band.bits == bits && it->band.sample_count() == samples) {
      found = std::move(it->band);
      bytes_ -= bytes_of(found);
      // std::next(it).base() is the forward iterator to the element it points at.
      spares_.erase(std::next(it).base());
      break;
    }
  }
  return found;
}

std::optional<memory::MemoryCharge> BandSpares::charge_for(uint64_t bytes, memory::MemoryCharge charge) {
  // Someone waits for memory: the spare goes back to the system now.
  if (memory_->waiting() > 0) return std::nullopt;
  if (charge.bytes() < bytes) {
    auto more = memory_->try_take(bytes - charge.bytes());
    if (!more) return std::nullopt;
    charge.add(std::move(*more));
  }
  // A larger charge is trimmed so the spare holds exactly its counted bytes.
  charge.shrink_to(bytes);
  // A band let in alone over the budget keeps nothing over it.
  if (memory_->in_use() > memory_->capacity()) return std::nullopt;
  return charge;
}

void BandSpares::give_back(RgbBand band, uint64_t now, memory::MemoryCharge charge) {
  const uint64_t size = bytes_of(band);
  if (size == 0 || size > kMaxSpareBandBytes) return;
  auto counted = charge_for(size, std::move(charge));
  if (!counted) return;
  std::vector<Spare> released;
  std::lock_guard lock(mutex_);
  keep_locked(Spare{std::move(band), {}, size, now, std::move(*counted)}, released);
}

std::string BandSpares::take_pixels(size_t bytes, uint64_t now) {
  std::vector<Spare> released;
  std::string found;
  std::lock_guard lock(mutex_);
  take_idle_locked(now, released);
  for (auto it = spares_.rbegin(); it != spares_.rend(); ++it) {
    // A request for 3 MiB accepts a buffer that held up to 6 MiB, provided its capacity is at
    // least 3 MiB.
    if (it->band.sample_count() == 0 && it->pixels.capacity() >= bytes && it->bytes / 2 <= bytes) {
      found = std::move(it->pixels);
      bytes_ -= it->bytes;
      spares_.erase(std::next(it).base());
      break;
    }
  }
  // clear keeps the capacity, so the caller reuses already-mapped pages.
  found.clear();
  return found;
}

void BandSpares::give_back_pixels(std::string pixels, uint64_t now, memory::MemoryCharge charge) {
  // Counted by the bytes it held: the rest of its capacity was never
  // touched, so holds no memory.
  const uint64_t size = pixels.size();
  if (size < kMinSparePixelBytes || size > kMaxSpareBandBytes) return;
  auto counted = charge_for(size, std::move(charge));
  if (!counted) return;
  pixels.clear();
  std::vector<Spare> released;
  std::lock_guard lock(mutex_);
  keep_locked(Spare{{}, std::move(pixels), size, now, std::move(*counted)}, released);
}

void BandSpares::release_all() {
  std::vector<Spare> released;
  std::lock_guard lock(mutex_);
  // The whole list is swapped out, so destroying it happens after the lock is released.
  released.swap(spares_);
  bytes_ = 0;
}

void BandSpares::release_idle(uint64_t now) {
  std::vector<Spare> released;
  std::lock_guard lock(mutex_);
  take_idle_locked(now, released);
}

uint64_t BandSpares::bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace velumora::exporting
