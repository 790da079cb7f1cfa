#include "photos/originals.h"

#include <memory>
#include <utility>

#include "photos/index.h"
#include "photos/volume.h"

namespace velumora::photos {

Result<OriginalBytes, OriginalFailure> fetch_original(PhotoState& photos, std::string_view id) {
  const auto record = find_record(photos.index, id);
  if (!record) return OriginalFailure::kMissing;
  // The read-ahead's take comes first once the read-ahead is built; until
  // then every original is read here.
  if (record->size > kMaxWholeRead) return OriginalFailure::kUnsupported;
  auto guard = std::make_shared<BudgetGuard>(acquire_budget(photos.volumes->budget, record->size));
  auto bytes = read_on_volume(*photos.volumes, record->path);
  if (!bytes) return OriginalFailure::kMissing;  // the guard goes here, releasing the reservation
  return OriginalBytes{std::move(*bytes), std::move(guard)};
}

}  // namespace velumora::photos
