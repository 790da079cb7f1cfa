// The bytes of an original for the preview route, read whole under the
// volume's lock within the byte budget (the read-ahead's bytes will come
// first once it exists). Runs on the request's thread; may block (the
// budget, the volume lock). The reservation travels with the bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "photos/decoded_route.h"
#include "photos/state.h"

namespace velumora::photos {

// Recorded sizes above this are not read whole into memory (256 MiB).
inline constexpr uint64_t kMaxWholeRead = uint64_t{1} << 28;

// The original of photo id `id`: kMissing without a record or when the read
// fails (whatever the error), kUnsupported when nothing was read ahead and
// the recorded size is over kMaxWholeRead.
Result<OriginalBytes, OriginalFailure> fetch_original(PhotoState& photos, std::string_view id);

}  // namespace velumora::photos
