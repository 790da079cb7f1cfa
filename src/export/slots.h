// Shared pixel slots: memory regions the web page could fill with pixels
// for band requests to read. The platform's provider offers them; on this
// platform it never does, so the slot table stays empty. Safe on any
// thread: refreshes are serialised by the registry's `slot_refresh`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace velumora::exporting {

struct ExportRegistry;

struct SlotRegion {
  uintptr_t address = 0;
  size_t length = 0;
};

// Source of shared pixel regions: one operation, no argument.
using ExportSlotProvider = std::function<std::optional<std::vector<SlotRegion>>()>;

// The slot provider of this platform: never offers a region.
std::optional<std::vector<SlotRegion>> answer_none();

struct SlotSummary {
  uint64_t slots = 0;  // number of regions offered
  uint64_t size = 0;   // the smallest region's length
};

// Asks the provider again; a non-empty answer replaces the slot table, no
// answer or an empty one leaves it and is summed up as zeros.
SlotSummary refresh_slots(ExportRegistry& registry);

}  // namespace velumora::exporting
