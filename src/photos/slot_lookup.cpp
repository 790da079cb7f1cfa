/*
 * Answers failure kind 3 for every requested slot, one result each, in order.
 */
#include "photos/slot_lookup.h"

namespace velumora::photos {

std::vector<SlotResult> lookup_upload_slots(const std::vector<uint32_t>& slots) {
  return std::vector<SlotResult>(slots.size(), SlotResult(std::in_place_type<unsigned>, 3u));
}

}  // namespace velumora::photos
