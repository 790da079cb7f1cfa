// Ids of folders and export jobs: 24 lower-case hex digits of 12 bytes from
// the random source, or, when the source fails, of the wall clock in
// nanoseconds since 1970 (least significant byte first; zeros before
// 1970). The failure is not reported. Thread-safe.
#pragma once

#include <string>

#include "platform/clock.h"
#include "platform/random.h"

namespace velumora::platform {

std::string make_random_id(RandomSource& random, const Clock& clock);

}  // namespace velumora::platform
