// Clocks as a seam, so that time-based rules (grace periods, idle sweeps)
// can be driven by tests. Thread-safe.
#pragma once

#include <chrono>
#include <cstdint>

namespace velumora::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Monotonic time; on Linux CLOCK_MONOTONIC, which does not advance while
  // the machine sleeps.
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Wall-clock time.
  virtual std::chrono::system_clock::time_point wall_now() const = 0;
};

Clock& system_clock();

}  // namespace velumora::platform
