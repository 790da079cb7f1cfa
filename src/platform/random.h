// The system's random source. One call fills the whole buffer or fails;
// partial results are never returned. Thread-safe.
#pragma once

#include <cstdint>
#include <span>

#include "base/result.h"

namespace velumora::platform {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  virtual Result<void> fill(std::span<uint8_t> out) = 0;
};

// The kernel's source (getrandom). Never blocks once the pool is seeded.
RandomSource& system_random();

}  // namespace velumora::platform
