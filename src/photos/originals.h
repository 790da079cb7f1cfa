// The bytes of an original for the preview route: the read-ahead's when it
// holds them (or is reading them), else read whole (photos/whole_read, as
// photos/file reads them). Runs on the request's thread; may block (a read
// in flight, the budgets, the volume lock). The read-ahead's reservation or
// the budgets' hold travels with the bytes.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "photos/decoded_route.h"
#include "photos/state.h"

namespace velumora::photos {

// The original of photo id `id`: kMissing without a record or when the read
// fails (whatever the error), kUnsupported when nothing was read ahead and
// the recorded size is over kMaxWholeRead (photos/volume.h), kBusy when the
// memory budget had no room in time.
Result<OriginalBytes, OriginalFailure> fetch_original(PhotoState& photos, std::string_view id);

}  // namespace velumora::photos
