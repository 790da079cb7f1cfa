// Converted bands kept for reuse between band requests. A band's samples
// take tens of megabytes; a fresh buffer reaches the pool's threads as
// unmapped pages that the system must map and zero on first touch, which
// costs about as much as converting into them. A band op takes a spare of
// its exact size (the full bands of a job, and of a run of same-size
// pages, all have one size), converts into it and gives it back when its
// pieces are stored. Thread-safe; shared by every job of a registry.
//
// Memory: at most kMaxSpareBandBytes of spares are kept, and a spare not
// taken again within kSpareIdleSeconds is released at the next take, give
// or job open (so an idle program holds none after its next export op).
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "export/color.h"

namespace velumora::exporting {

inline constexpr uint64_t kMaxSpareBandBytes = uint64_t{256} << 20;
inline constexpr uint64_t kSpareIdleSeconds = 10;

class BandSpares {
 public:
  BandSpares() = default;
  BandSpares(const BandSpares&) = delete;
  BandSpares& operator=(const BandSpares&) = delete;

  // A spare whose buffer of `bits` holds exactly `samples` samples (old
  // values, to be overwritten), or an empty band. `now` is a stamp in
  // whole seconds (ExportRegistry::current_stamp); spares idle for longer
  // than kSpareIdleSeconds are released first.
  RgbBand take(uint8_t bits, size_t samples, uint64_t now);

  // Keeps `band` for a later take, stamped `now`; the oldest spares go
  // when the total passes kMaxSpareBandBytes (a band larger than that is
  // released at once). An empty band is ignored.
  void give_back(RgbBand band, uint64_t now);

  // Releases the spares idle for longer than kSpareIdleSeconds at `now`.
  void release_idle(uint64_t now);

  // Bytes of all spares kept now.
  uint64_t bytes() const;

 private:
  struct Spare {
    RgbBand band;
    uint64_t stamp;
  };
  // Under mutex_. Moves the idle spares out into `released`, which the
  // caller destroys after the lock (unmapping takes a while).
  void take_idle_locked(uint64_t now, std::vector<Spare>& released);

  mutable std::mutex mutex_;
  std::vector<Spare> spares_;  // oldest first
  uint64_t bytes_ = 0;
};

}  // namespace velumora::exporting
