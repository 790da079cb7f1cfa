#include "photos/originals.h"

#include <memory>
#include <optional>
#include <utility>

#include "photos/index.h"
#include "photos/prefetch.h"
#include "photos/volume.h"

namespace velumora::photos {

Result<OriginalBytes, OriginalFailure> fetch_original(PhotoState& photos, std::string_view id) {
  const auto record = find_record(photos.index, id);
  if (!record) return OriginalFailure::kMissing;
  if (const auto& prefetch = photos.prefetch.state()) {
    if (std::optional<Prefetched> hit = take_prefetched(*prefetch, id)) {
      return OriginalBytes{std::move(hit->bytes), std::make_shared<Reservation>(std::move(hit->reservation))};
    }
  }
  if (record->size > kMaxWholeRead) return OriginalFailure::kUnsupported;
  auto guard = std::make_shared<BudgetGuard>(acquire_budget(photos.volumes->budget, record->size));
  auto bytes = read_on_volume(*photos.volumes, record->path, follow_links_of(*record));
  if (!bytes) return OriginalFailure::kMissing;  // the guard goes here, releasing the reservation
  return OriginalBytes{std::move(*bytes), std::move(guard)};
}

}  // namespace velumora::photos
