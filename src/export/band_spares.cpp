#include "export/band_spares.h"

#include <algorithm>

namespace velumora::exporting {
namespace {

uint64_t bytes_of(const RgbBand& band) { return band.samples8.size() + band.samples16.size() * 2; }

}  // namespace

void BandSpares::take_idle_locked(uint64_t now, std::vector<Spare>& released) {
  const auto idle = [&](const Spare& spare) { return now > spare.stamp + kSpareIdleSeconds; };
  for (auto& spare : spares_) {
    if (!idle(spare)) continue;
    bytes_ -= bytes_of(spare.band);
    released.push_back(std::move(spare));
  }
  std::erase_if(spares_, idle);
}

RgbBand BandSpares::take(uint8_t bits, size_t samples, uint64_t now) {
  std::vector<Spare> released;
  RgbBand found;
  std::lock_guard lock(mutex_);
  take_idle_locked(now, released);
  // Newest first: its pages are the likeliest to be still in cache.
  for (auto it = spares_.rbegin(); it != spares_.rend(); ++it) {
    if (it->band.bits == bits && it->band.sample_count() == samples) {
      found = std::move(it->band);
      bytes_ -= bytes_of(found);
      spares_.erase(std::next(it).base());
      break;
    }
  }
  // `released` is destroyed after the lock: declared before it.
  return found;
}

void BandSpares::give_back(RgbBand band, uint64_t now) {
  const uint64_t size = bytes_of(band);
  if (size == 0 || size > kMaxSpareBandBytes) return;
  std::vector<Spare> released;
  std::lock_guard lock(mutex_);
  take_idle_locked(now, released);
  while (!spares_.empty() && bytes_ + size > kMaxSpareBandBytes) {
    bytes_ -= bytes_of(spares_.front().band);
    released.push_back(std::move(spares_.front()));
    spares_.erase(spares_.begin());
  }
  spares_.push_back({std::move(band), now});
  bytes_ += size;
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
