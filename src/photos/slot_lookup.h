// Turning the page's upload slot numbers into file paths. This platform
// cannot: every slot answers failure kind 3 (no path).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <variant>
#include <vector>

namespace velumora::photos {

// A path, or a failure kind: 0 and 1 are transient (asked once more), 2 and
// 3 final.
using SlotResult = std::variant<std::filesystem::path, unsigned>;
using SlotLookup = std::function<std::vector<SlotResult>(const std::vector<uint32_t>& slots)>;

// Failure kind 3 for every slot, in order.
std::vector<SlotResult> lookup_upload_slots(const std::vector<uint32_t>& slots);

}  // namespace velumora::photos
