// The bytes of an original for the preview route: the read-ahead's when it
// holds them (or is reading them), else read whole under the volume's lock
// within the byte budget. Runs on the request's thread; may block (a read
// in flight, the budget, the volume lock). The read-ahead's reservation or
// the budget's guard travels with the bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "photos/decoded_route.h"
#include "photos/state.h"

namespace velumora::photos {

// The original of photo id `id`: kMissing without a record or when the read
// fails (whatever the error), kUnsupported when nothing was read ahead and
// the recorded size is over kMaxWholeRead (photos/volume.h).
Result<OriginalBytes, OriginalFailure> fetch_original(PhotoState& photos, std::string_view id);

}  // namespace velumora::photos
