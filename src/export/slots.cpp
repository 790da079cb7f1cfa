/*
 * Asks the registry's slot provider again and publishes a non-empty answer as the new slot table.
 */
#include "export/slots.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "export/registry.h"

namespace velumora::exporting {

std::optional<std::vector<SlotRegion>> answer_none() { return std::nullopt; }

SlotSummary refresh_slots(ExportRegistry& registry) {
  std::lock_guard refresh(registry.slot_refresh);
  auto regions = registry.slot_provider();
  if (!regions || regions->empty()) return {};
  // Regions of 4096 and 1024 bytes sum up as slots 2, size 1024.
  SlotSummary summary{regions->size(), std::ranges::min_element(*regions, {}, &SlotRegion::length)->length};
  std::unique_lock write(registry.slot_table_mutex);
  registry.slot_table = std::move(*regions);
  return summary;
}

}  // namespace velumora::exporting
