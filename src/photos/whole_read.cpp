#include "photos/whole_read.h"

namespace velumora::photos {

Result<WholeOriginal, WholeReadFailure> read_whole_original(PhotoState& photos, const Record& record) {
  WholeOriginal whole;
  whole.hold.guard = acquire_budget(photos.volumes->budget, record.size);
  auto charge = photos.memory->take(record.size);
  if (!charge) return WholeReadFailure::kBusy;  // the guard goes with this return
  whole.hold.charge = std::move(*charge);
  auto bytes = read_on_volume(*photos.volumes, record.path, follow_links_of(record));
  if (!bytes) return WholeReadFailure::kMissing;
  whole.bytes = std::move(*bytes);
  whole.hold.charge.shrink_to(whole.bytes.size());  // a file that shrank since it was recorded
  return whole;
}

}  // namespace velumora::photos
