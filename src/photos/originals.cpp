/*
 * Finds an original's bytes for a request from one source in turn: the record from the index, then
 * the read-ahead's bytes for the id, else a whole read when the recorded size is within
 * kMaxWholeRead, else the record alone. fetch_original turns that last case into kUnsupported.
 */
#include "photos/originals.h"

#include <utility>

#include "photos/index.h"
#include "photos/prefetch.h"
#include "photos/volume.h"
#include "photos/whole_read.h"

namespace velumora::photos {

Result<Original, OriginalFailure> read_original(PhotoState& photos, std::string_view id) {
  std::optional<Record> record = find_record(photos.index, id);
  if (!record) return OriginalFailure::kMissing;
  Original original{std::move(*record), std::nullopt};
  // Without read-ahead state the read goes straight to the size check and whole read.
  if (const auto& prefetch = photos.prefetch.state()) {
    if (std::optional<Prefetched> hit = take_prefetched(*prefetch, id)) {
      original.bytes = OriginalBytes{.hold = std::make_shared<Reservation>(std::move(hit->reservation)),
                                     .bytes = std::move(hit->bytes)};
      return original;
    }
  }
  // The recorded size decides, so no bytes are read for a large original.
  if (original.record.size > kMaxWholeRead) return original;
  auto whole = read_whole_original(photos, original.record);
  if (!whole) return whole.error() == WholeReadFailure::kBusy ? OriginalFailure::kBusy : OriginalFailure::kMissing;
  // The charge is taken out before the hold is moved, so OriginalBytes carries it as its own
  // member and frees it after the bytes.
  memory::MemoryCharge charge = std::move(whole->hold.charge);
  original.bytes = OriginalBytes{.hold = std::make_shared<OriginalHold>(std::move(whole->hold)),
                                 .charge = std::move(charge),
                                 .bytes = std::move(whole->bytes)};
  return original;
}

Result<OriginalBytes, OriginalFailure> fetch_original(PhotoState& photos, std::string_view id) {
  auto original = read_original(photos, id);
  if (!original) return original.error();
  if (!original->bytes) return OriginalFailure::kUnsupported;
  return std::move(*original->bytes);
}

}  // namespace velumora::photos
