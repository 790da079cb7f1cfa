/*
 * Builds the 12 bytes, then hex-encodes them; on the clock path the nanosecond count goes in least
 * significant byte first.
 */
#include "platform/ids.h"

#include <array>
#include <chrono>

#include "base/text.h"

namespace velumora::platform {

std::string make_random_id(RandomSource& random, const Clock& clock) {
  std::array<uint8_t, 12> bytes{};
  if (!random.fill(bytes)) {
    // Cleared first, since a failed fill may have written some bytes already.
    bytes.fill(0);
    const auto since_epoch = clock.wall_now().time_since_epoch();
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
    if (nanos > 0) {
      auto value = static_cast<uint64_t>(nanos);  // the count fits in 64 bits: bytes 8-11 stay zero
      // Example: a count of 0x0102 gives bytes[0] = 0x02, bytes[1] = 0x01, all others zero.
      for (size_t i = 0; i < 8; ++i, value >>= 8) bytes[i] = static_cast<uint8_t>(value & 0xFF);
    }
  }
  return hex_lower(bytes);
}

}  // namespace velumora::platform
