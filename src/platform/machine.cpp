/*
 * Combines a Machine's two memory readings into one bound.
 */
#include "platform/machine.h"

#include <algorithm>

namespace velumora::platform {

std::optional<uint64_t> usable_memory_bytes(const Machine& machine) {
  const std::optional<uint64_t> physical = machine.memory_bytes();
  const std::optional<uint64_t> limit = machine.memory_limit_bytes();
  // Example: 16 GiB physical under a 4 GiB limit gives 4 GiB.
  if (physical && limit) return std::min(*physical, *limit);
  return physical ? physical : limit;
}

}  // namespace velumora::platform
