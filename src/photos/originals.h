// The one reader of an original's bytes for a request (photos/file and
// photos/decoded alike): the record by id, then the read-ahead's bytes when
// it holds them (or is reading them), else a whole read (photos/whole_read:
// under the volume's lock within the byte budget and the memory budget).
// Runs on the request's thread; may block (a read in flight, the budgets,
// the volume lock). The read-ahead's reservation or the budgets' hold
// travels with the bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "memory/budget.h"
#include "photos/record.h"
#include "photos/state.h"

namespace velumora::photos {

// An original's bytes with whatever keeps them counted (a read-ahead
// reservation or a byte-budget guard, and for a whole read the charge in
// the program's memory budget); dropping `hold` and `charge` releases them.
// `bytes` is declared last so that it is freed first: nothing is given back
// while the memory it counts is still held.
struct OriginalBytes {
  std::shared_ptr<void> hold;
  memory::MemoryCharge charge;
  std::string bytes;
};

// Why an original's bytes could not be had.
enum class OriginalFailure {
  kMissing,      // no record for the id, or the read failed (any error)
  kUnsupported,  // nothing read ahead and the recorded size is over the whole-read limit
  kBusy,         // the memory budget had no room for the bytes within its time-out
};

// An original found by id: its record, and its bytes unless nothing was
// read ahead and the recorded size (not the file's current one) is over
// kMaxWholeRead (photos/volume.h); the caller decides what those get.
struct Original {
  Record record;
  std::optional<OriginalBytes> bytes;
};

// The original of photo id `id`: kMissing without a record or when the
// whole read fails (whatever the error), kBusy when the memory budget had
// no room in time. Never kUnsupported.
Result<Original, OriginalFailure> read_original(PhotoState& photos, std::string_view id);

// The preview route's one look into the library: the bytes of the original
// of a valid photo id. Called on the request's thread; may block.
using FetchOriginal = std::function<Result<OriginalBytes, OriginalFailure>(std::string_view photo_id)>;

// read_original's bytes; kUnsupported when they are too large to hold.
Result<OriginalBytes, OriginalFailure> fetch_original(PhotoState& photos, std::string_view id);

}  // namespace velumora::photos
