// The LZW coder of TIFF strips (TIFF 6.0 §13, Compression 5): codes packed
// most significant bit first, 9 to 12 bits wide with the early change that
// TIFF readers expect, ClearCode before the table would reach 4,094 codes.
// Each thread keeps one string table, an LzwDictionary, for its whole life:
// it is created on the thread's first LZW strip and reused by every later
// strip there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace velumora::exporting {

inline constexpr uint32_t kLzwClearCode = 256;
inline constexpr uint32_t kLzwEndOfInformation = 257;
inline constexpr uint32_t kLzwFirstFreeCode = 258;
inline constexpr uint32_t kLzwMinWidth = 9;
inline constexpr uint32_t kLzwMaxWidth = 12;
// The table is reset once this code would be given out, so that every code
// fits 12 bits even with the early change (4,094 and 4,095 stay unused).
inline constexpr uint32_t kLzwTableLimit = (1u << kLzwMaxWidth) - 2;

// The string table: an open-addressed hash table of 8,192 entries (32 KiB,
// so that it stays in the level-1 cache), at most half full since ClearCode
// comes before 4,094 codes. An entry packs the string's key (prefix code
// p · 256 + byte c, 20 bits) above its code (12 bits); kEmpty marks a free
// slot. Emptied with one fill at each ClearCode.
struct LzwDictionary {
  static constexpr size_t kEntries = 8192;
  static constexpr uint32_t kEmpty = 0xFFFFFFFF;  // no key and code give it: codes stop at 4,093
  static_assert(kEntries >= 2 * kLzwTableLimit);

  std::array<uint32_t, kEntries> entries;
};

// The LZW code stream of `input` (at least one byte; an empty input gives
// an empty result): ClearCode, the codes, EndOfInformation, zero bits to
// the byte boundary. Uses the calling thread's dictionary, creating it on
// first use.
std::vector<uint8_t> lzw_encode(std::span<const uint8_t> input);

// Frees the calling thread's dictionary, if any. The dictionary is freed at
// thread exit in any case; this is for a thread that is done with LZW.
void drop_lzw_dictionary();

}  // namespace velumora::exporting
