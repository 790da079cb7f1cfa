#include "export/band_spares.h"

#include <algorithm>

namespace velumora::exporting {
namespace {

uint64_t bytes_of(const RgbBand& band) { return band.samples8.size() + band.samples16.size() * 2; }

}  // namespace

// A band spare holds samples; a pixel spare holds none, and its string's
// capacity instead.
uint64_t BandSpares::bytes_of_spare(const Spare& spare) {
  return spare.band.sample_count() != 0 ? bytes_of(spare.band) : spare.pixels.capacity();
}

void BandSpares::take_idle_locked(uint64_t now, std::vector<Spare>& released) {
  const auto idle = [&](const Spare& spare) { return now > spare.stamp + kSpareIdleSeconds; };
  for (auto& spare : spares_) {
    if (!idle(spare)) continue;
    bytes_ -= bytes_of_spare(spare);
    released.push_back(std::move(spare));
  }
  std::erase_if(spares_, idle);
}

void BandSpares::keep_locked(Spare spare, uint64_t size, uint64_t now, std::vector<Spare>& released) {
  take_idle_locked(now, released);
  while (!spares_.empty() && bytes_ + size > kMaxSpareBandBytes) {
    bytes_ -= bytes_of_spare(spares_.front());
    released.push_back(std::move(spares_.front()));
    spares_.erase(spares_.begin());
  }
  spares_.push_back(std::move(spare));
  bytes_ += size;
}

RgbBand BandSpares::take(uint8_t bits, size_t samples, uint64_t now) {
  std::vector<Spare> released;  // destroyed after the lock: unmapping takes a while
  RgbBand found;
  std::lock_guard lock(mutex_);
  take_idle_locked(now, released);
  // Newest first: its pages are the likeliest to be still in cache.
  for (auto it = spares_.rbegin(); it != spares_.rend(); ++it) {
    if (samples != 0 && it->band.bits == bits && it->band.sample_count() == samples) {
      found = std::move(it->band);
      bytes_ -= bytes_of(found);
      spares_.erase(std::next(it).base());
      break;
    }
  }
  return found;
}

void BandSpares::give_back(RgbBand band, uint64_t now) {
  const uint64_t size = bytes_of(band);
  if (size == 0 || size > kMaxSpareBandBytes) return;
  std::vector<Spare> released;
  std::lock_guard lock(mutex_);
  keep_locked(Spare{std::move(band), {}, now}, size, now, released);
}

std::string BandSpares::take_pixels(size_t bytes, uint64_t now) {
  std::vector<Spare> released;
  std::string found;
  std::lock_guard lock(mutex_);
  take_idle_locked(now, released);
  for (auto it = spares_.rbegin(); it != spares_.rend(); ++it) {
    const size_t capacity = it->pixels.capacity();
    if (it->band.sample_count() == 0 && capacity >= bytes && capacity / 2 <= bytes) {
      found = std::move(it->pixels);
      bytes_ -= capacity;
      spares_.erase(std::next(it).base());
      break;
    }
  }
  found.clear();
  return found;
}

void BandSpares::give_back_pixels(std::string pixels, uint64_t now) {
  // A string's own small buffer is not worth keeping.
  const uint64_t size = pixels.capacity();
  if (size < kMinSparePixelBytes || size > kMaxSpareBandBytes) return;
  pixels.clear();
  std::vector<Spare> released;
  std::lock_guard lock(mutex_);
  keep_locked(Spare{{}, std::move(pixels), now}, size, now, released);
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
