// Constant tables of the baseline JPEG band encoder (ITU-T T.81): the base
// quantisation tables of Annex K.1, the zig-zag order of Figure A.6, the
// typical Huffman tables of Annex K.3, and the code tables built from them.
// The data is plain and constant; `huffman_code_tables` builds the code
// tables once per process and is safe to call from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace velumora::exporting {

inline constexpr size_t kBlockSize = 64;  // 8 × 8 samples or coefficients

// T.81 Table K.1 (luminance) and K.2 (chrominance), natural order: index
// 8v + u, v the vertical and u the horizontal frequency.
using BaseQuantTable = std::array<int32_t, kBlockSize>;
extern const BaseQuantTable kLuminanceBaseTable;
extern const BaseQuantTable kChrominanceBaseTable;

// T.81 Figure A.6: the natural index of each zig-zag position 0 to 63.
inline constexpr std::array<uint8_t, kBlockSize> kZigzagToNatural = {
    0,  1,  8,  16, 9,  2,  3,  10,  //
    17, 24, 32, 25, 18, 11, 4,  5,   //
    12, 19, 26, 33, 40, 48, 41, 34,  //
    27, 20, 13, 6,  7,  14, 21, 28,  //
    35, 42, 49, 56, 57, 50, 43, 36,  //
    29, 22, 15, 23, 30, 37, 44, 51,  //
    58, 59, 52, 45, 38, 31, 39, 46,  //
    53, 60, 61, 54, 47, 55, 62, 63};

// Its inverse: the zig-zag position of each natural index.
inline constexpr std::array<uint8_t, kBlockSize> kNaturalToZigzag = [] {
  std::array<uint8_t, kBlockSize> inverse{};
  for (size_t k = 0; k < kBlockSize; ++k) inverse[kZigzagToNatural[k]] = static_cast<uint8_t>(k);
  return inverse;
}();
static_assert([] {
  for (size_t k = 0; k < kBlockSize; ++k) {
    if (kZigzagToNatural[kNaturalToZigzag[k]] != k) return false;  // a permutation
  }
  return true;
}());

// One Huffman table as a DHT segment carries it (T.81 B.2.4.2): BITS, the
// number of codes of each length 1 to 16, and HUFFVAL, the symbols in order
// of increasing code length.
struct HuffmanDefinition {
  std::array<uint8_t, 16> bits;
  std::span<const uint8_t> values;
};

// T.81 Tables K.3 to K.6.
extern const HuffmanDefinition kDcLuminanceHuffman;
extern const HuffmanDefinition kAcLuminanceHuffman;
extern const HuffmanDefinition kDcChrominanceHuffman;
extern const HuffmanDefinition kAcChrominanceHuffman;

// Symbols of the AC tables (T.81 F.1.2.2.1): end of block, and a run of
// sixteen zero values.
inline constexpr uint8_t kEndOfBlock = 0x00;
inline constexpr uint8_t kZeroRun16 = 0xF0;

// A code table: entry[symbol] = code | length << 16, the code right-aligned
// in the low 16 bits; 0 (length 0) for a symbol the table does not code.
using HuffmanCodeTable = std::array<uint32_t, 256>;

inline constexpr uint32_t code_length(uint32_t entry) { return entry >> 16; }
inline constexpr uint32_t code_bits(uint32_t entry) { return entry & 0xFFFF; }

struct HuffmanCodeTables {
  HuffmanCodeTable dc_luminance;
  HuffmanCodeTable ac_luminance;
  HuffmanCodeTable dc_chrominance;
  HuffmanCodeTable ac_chrominance;
};

// The codes of one table, generated as T.81 Annex C (C.1 to C.3) does.
HuffmanCodeTable make_huffman_code_table(const HuffmanDefinition& definition);

// The process-wide code tables of K.3 to K.6, built on the first call under
// a once-guard; every caller gets the same instance, never changed or freed.
const HuffmanCodeTables& huffman_code_tables();

}  // namespace velumora::exporting
