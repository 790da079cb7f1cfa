// The photo library's state: everything it keeps between requests. Built
// once by load_photo_state at start-up, before the server accepts its
// first request, and held by the desktop services' state for the rest of
// the run. Request threads share it: the index and the open-with list only
// under their own mutexes, the volume context and the read-ahead through
// their own locks; the paths and the slot lookup never change after
// loading. No thread holds two of the library's locks at once.
#pragma once

#include <filesystem>
#include <memory>

#include "memory/budget.h"
#include "photos/apps.h"
#include "photos/index.h"
#include "photos/prefetch.h"
#include "photos/slot_lookup.h"
#include "photos/volume.h"

namespace velumora::photos {

struct PhotoState {
  // `data_files` reads and writes photos.json and photo-apps.json; never
  // null.
  explicit PhotoState(const std::shared_ptr<DataFiles>& data_files) : index(data_files), apps(data_files) {}
  PhotoState(const PhotoState&) = delete;
  PhotoState& operator=(const PhotoState&) = delete;

  PhotoIndex index;                        // index.file is data folder / "photos.json"
  AppList apps;                            // apps.file is data folder / "photo-apps.json"
  std::filesystem::path data_dir;          // the default library folder lies in it
  SlotLookup slot_lookup;                  // lookup_upload_slots
  std::shared_ptr<VolumeContext> volumes;  // shared with the read-ahead
  // The program's memory budget: whole reads and previews take from it.
  std::shared_ptr<memory::MemoryBudget> memory = memory::MemoryBudget::unlimited();
  PrefetchHandle prefetch;                 // stops the read-ahead when the state goes
};

// Fills a fresh state for `data_dir`: a ByteBudget of config.budget bytes
// (time-out 60 s), a VolumeContext reading with read_regular_file, the index
// from photos.json (load_index: an unparsable file is set aside by the
// index's DataFiles), the open-with list from photo-apps.json (load_apps:
// empty when unreadable, the file left in place), an empty read-ahead state
// whose workers start with the first read-ahead request, and `memory` as
// the program's memory budget. Never fails; creates no file.
// Single-threaded: call before the state is shared.
void load_photo_state(PhotoState& state, const std::filesystem::path& data_dir, const PrefetchConfig& config,
                      std::shared_ptr<memory::MemoryBudget> memory = memory::MemoryBudget::unlimited());

}  // namespace velumora::photos
