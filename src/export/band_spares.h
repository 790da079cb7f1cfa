// Converted bands and band pixel buffers kept for reuse between band
// requests. A band's pixels and samples take tens of megabytes; a fresh
// buffer arrives as unmapped pages that the system must map and zero on
// first touch, which costs about as much as converting into them. A band op
// reads its pixels into a spare pixel buffer, converts them into a spare
// band of its exact size (the full bands of a job, and of a run of
// same-size pages, all have one size) and gives both back when it is done
// with them. Thread-safe; shared by every job of a registry.
//
// Memory: at most kMaxSpareBandBytes of spares are kept, and a spare not
// taken again within kSpareIdleSeconds is released: at the next call, and,
// when the spares were given a clock, by a thread of their own that runs
// only while spares are kept, so that a program done exporting gives the
// memory back. Every spare is counted in the program's memory budget: it
// keeps the charge of the band that gave it back (or takes one when it
// fits), is not kept while anyone waits for the budget, and all spares
// are released when a taker would have to wait.
#pragma once

#include <cstddef>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "export/color.h"
#include "memory/budget.h"

namespace velumora::exporting {

inline constexpr uint64_t kMaxSpareBandBytes = uint64_t{256} << 20;
inline constexpr uint64_t kSpareIdleSeconds = 10;
// Pixel buffers smaller than this are not kept: a fresh one costs little.
inline constexpr uint64_t kMinSparePixelBytes = uint64_t{1} << 20;
// How often the releasing thread looks at the spares' stamps.
inline constexpr std::chrono::milliseconds kSpareReleaseTick{1000};

class BandSpares {
 public:
  // Idle spares go only at the calls below; spares are counted in a budget
  // of their own that never makes anyone wait.
  BandSpares();
  // Counted in `memory`, and also released by the thread "velumora-spares",
  // started when a spare is kept and ended when none is left; `stamp` gives
  // the current stamp, and the thread looks at it every `tick` (tests choose
  // their own).
  BandSpares(std::shared_ptr<memory::MemoryBudget> memory, std::function<uint64_t()> stamp,
             std::chrono::milliseconds tick = kSpareReleaseTick);
  // The same, counted in a budget of their own that never makes anyone wait.
  explicit BandSpares(std::function<uint64_t()> stamp, std::chrono::milliseconds tick = kSpareReleaseTick);
  BandSpares(const BandSpares&) = delete;
  BandSpares& operator=(const BandSpares&) = delete;
  // Ends the releasing thread, if any, and waits for it.
  ~BandSpares();

  // A spare whose buffer of `bits` holds exactly `samples` samples (old
  // values, to be overwritten), or an empty band. `now` is a stamp in
  // whole seconds (ExportRegistry::current_stamp); spares idle for longer
  // than kSpareIdleSeconds are released first. The spare's charge is given
  // back: the taker counts the buffer in its own.
  RgbBand take(uint8_t bits, size_t samples, uint64_t now);

  // Keeps `band` for a later take, stamped `now`, with `charge` (moved from
  // the giver's) counting it in the budget, topped up from the budget when
  // it holds less than the band and there is room; otherwise, or while
  // anyone waits for the budget, the band is released at once. The oldest
  // spares go when the total passes kMaxSpareBandBytes (a band larger than
  // that is released at once). An empty band is ignored.
  void give_back(RgbBand band, uint64_t now, memory::MemoryCharge charge = {});

  // A spare pixel buffer (emptied, of a capacity of at least `bytes`, that
  // held at most 2 · `bytes`) or an empty string, and the buffer's return
  // after use, as take and give_back; a buffer counts as the bytes it
  // held, the only part of its capacity ever touched.
  std::string take_pixels(size_t bytes, uint64_t now);
  void give_back_pixels(std::string pixels, uint64_t now, memory::MemoryCharge charge = {});

  // Releases every spare, at once: the budget's reclaimer.
  void release_all();

  // Releases the spares idle for longer than kSpareIdleSeconds at `now`.
  void release_idle(uint64_t now);

  // Bytes of all spares kept now.
  uint64_t bytes() const;

 private:
  // One of band and pixels is set.
  struct Spare {
    RgbBand band;
    std::string pixels;
    uint64_t bytes;  // counted against kMaxSpareBandBytes
    uint64_t stamp;
    memory::MemoryCharge charge;  // of `bytes` in the program's budget
  };
  // `charge` made to cover `bytes`, or none when the budget cannot keep a
  // spare now.
  std::optional<memory::MemoryCharge> charge_for(uint64_t bytes, memory::MemoryCharge charge);
  // Under mutex_: keeps `spare`, moving the idle spares and the oldest
  // beyond the cap into `released`.
  void keep_locked(Spare spare, std::vector<Spare>& released);
  // Under mutex_. Moves the idle spares out into `released`, which the
  // caller destroys after the lock (unmapping takes a while).
  void take_idle_locked(uint64_t now, std::vector<Spare>& released);
  // Under mutex_: starts the releasing thread when there is a clock and
  // none runs. A thread that cannot start leaves the release to the calls.
  void start_releasing_locked();
  // The releasing thread's body.
  void release_while_kept();

  const std::shared_ptr<memory::MemoryBudget> memory_;
  const std::function<uint64_t()> stamp_;
  const std::chrono::milliseconds tick_;
  mutable std::mutex mutex_;
  std::vector<Spare> spares_;  // oldest first
  uint64_t bytes_ = 0;
  // Under mutex_:
  std::condition_variable wake_;
  std::thread releaser_;
  bool releasing_ = false;  // releaser_ runs its loop
  bool stopping_ = false;
  // Last: unregistered first, before the spares it releases go.
  memory::MemoryBudget::Reclaimer reclaimer_;
};

}  // namespace velumora::exporting
