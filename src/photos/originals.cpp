#include "photos/originals.h"

#include <memory>
#include <optional>
#include <utility>

#include "photos/index.h"
#include "photos/prefetch.h"
#include "photos/volume.h"
#include "photos/whole_read.h"

namespace velumora::photos {

Result<OriginalBytes, OriginalFailure> fetch_original(PhotoState& photos, std::string_view id) {
  const auto record = find_record(photos.index, id);
  if (!record) return OriginalFailure::kMissing;
  if (const auto& prefetch = photos.prefetch.state()) {
    if (std::optional<Prefetched> hit = take_prefetched(*prefetch, id)) {
      return OriginalBytes{std::move(hit->bytes), std::make_shared<Reservation>(std::move(hit->reservation)), {}};
    }
  }
  if (record->size > kMaxWholeRead) return OriginalFailure::kUnsupported;
  auto whole = read_whole_original(photos, *record);
  if (!whole) return whole.error() == WholeReadFailure::kBusy ? OriginalFailure::kBusy : OriginalFailure::kMissing;
  memory::MemoryCharge charge = std::move(whole->hold.charge);
  return OriginalBytes{std::move(whole->bytes), std::make_shared<OriginalHold>(std::move(whole->hold)),
                       std::move(charge)};
}

}  // namespace velumora::photos
