/*
 * Fills a PhotoState at start-up. The file paths go under data_dir, the index and open-with list
 * are read through the state's DataFiles, and the platform slot lookup is installed. One volume
 * context is shared by the read-ahead and the state.
 */
#include "photos/state.h"

#include "photos/apps_file.h"
#include "photos/index_reader.h"

namespace velumora::photos {

void load_photo_state(PhotoState& state, const std::filesystem::path& data_dir, const PrefetchConfig& config,
                      std::shared_ptr<memory::MemoryBudget> memory) {
  auto budget = std::make_shared<ByteBudget>(config.budget);
  // The same VolumeContext goes into the read-ahead state and then into state.volumes, so hashing
  // and read-ahead share its volume locks and byte budget.
  auto volumes = std::make_shared<VolumeContext>(read_regular_file, std::move(budget));
  state.index.file = data_dir / "photos.json";
  state.index.records = load_index(state.index.file, *state.index.data_files);
  state.apps.file = data_dir / "photo-apps.json";
  state.apps.entries = load_apps(state.apps.file, *state.apps.data_files);
  state.data_dir = data_dir;
  state.slot_lookup = lookup_upload_slots;
  // No worker yet: they start with the first read-ahead request.
  state.prefetch = PrefetchHandle(std::make_shared<PrefetchState>(volumes, config));
  state.volumes = std::move(volumes);
  state.memory = std::move(memory);
}

}  // namespace velumora::photos
