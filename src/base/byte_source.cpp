/*
 * Declared-length check: a missing length, or one equal to the limit, passes.
 */
#include "base/byte_source.h"

namespace velumora {

bool is_declared_too_large(std::optional<uint64_t> declared, uint64_t limit) { return declared && *declared > limit; }

}  // namespace velumora
