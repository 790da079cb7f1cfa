/*
 * Tests the shared Annex K tables. Each Huffman entry packs the code in its low 16 bits and the
 * length above bit 16, and an entry of 0 means a symbol has no code. The tests compare the tables
 * with libjpeg's defaults and check that concurrent first calls see one instance. They also check
 * the zig-zag order and the scaling of the quantisation tables by quality.
 */
#include "export/jpeg/tables.h"

// jpeglib.h needs size_t and FILE declared before it.
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "export/jpeg.h"

namespace velumora::exporting {
namespace {

TEST(HuffmanCodeTables, GiveTheCodesOfAnnexK) {
  struct Case {
    const char* table;
    const HuffmanCodeTable* codes;
    uint8_t symbol;
    uint32_t length;
    uint32_t code;
  };
  const HuffmanCodeTables& t = huffman_code_tables();
  const Case cases[] = {
      {"dc_luminance", &t.dc_luminance, 0, 2, 0b00},
      {"dc_luminance", &t.dc_luminance, 1, 3, 0b010},
      {"dc_luminance", &t.dc_luminance, 11, 9, 0b111111110},
      {"ac_luminance", &t.ac_luminance, 0x00, 4, 0b1010},
      {"ac_luminance", &t.ac_luminance, 0xF0, 11, 0b11111111001},
      {"ac_luminance", &t.ac_luminance, 0x01, 2, 0b00},
      {"ac_luminance", &t.ac_luminance, 0xFA, 16, 0xFFFE},
      {"dc_chrominance", &t.dc_chrominance, 11, 11, 0b11111111110},
      {"ac_chrominance", &t.ac_chrominance, 0x00, 2, 0b00},
      {"ac_chrominance", &t.ac_chrominance, 0xF0, 10, 0b1111111010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + " symbol " + std::to_string(c.symbol));
    // For example, AC luminance symbol 0x00 (length 4, code 0b1010) packs to 0x4000A.
    EXPECT_EQ((*c.codes)[c.symbol], c.code | c.length << 16);
  }
  EXPECT_EQ(t.ac_luminance[0x00], 0x4000Au);
}

TEST(HuffmanCodeTables, CodeNoOtherSymbols) {
  const HuffmanCodeTables& t = huffman_code_tables();
  for (int symbol = 0; symbol < 256; ++symbol) {
    SCOPED_TRACE(symbol);
    const bool dc = symbol <= 11;
    // DC symbols are sizes 0 to 11. AC symbols are run << 4 | size with a size from 1 to 10, plus
    // EOB 0x00 and ZRL 0xF0.
    const bool ac = symbol == 0x00 || symbol == 0xF0 || ((symbol & 15) >= 1 && (symbol & 15) <= 10);
    EXPECT_EQ(t.dc_luminance[symbol] != 0, dc);
    EXPECT_EQ(t.dc_chrominance[symbol] != 0, dc);
    EXPECT_EQ(t.ac_luminance[symbol] != 0, ac);
    EXPECT_EQ(t.ac_chrominance[symbol] != 0, ac);
  }
}

// libjpeg's own defaults are the same Annex K tables: an independent copy.
TEST(HuffmanCodeTables, MatchLibjpegsStandardTables) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  cinfo.in_color_space = JCS_RGB;
  cinfo.input_components = 3;
  // jpeg_set_defaults fills Huffman slot 0 for luminance and slot 1 for chrominance.
  jpeg_set_defaults(&cinfo);
  const std::pair<const HuffmanDefinition*, JHUFF_TBL*> tables[] = {
      {&kDcLuminanceHuffman, cinfo.dc_huff_tbl_ptrs[0]},
      {&kAcLuminanceHuffman, cinfo.ac_huff_tbl_ptrs[0]},
      {&kDcChrominanceHuffman, cinfo.dc_huff_tbl_ptrs[1]},
      {&kAcChrominanceHuffman, cinfo.ac_huff_tbl_ptrs[1]},
  };
  for (const auto& [ours, theirs] : tables) {
    ASSERT_NE(theirs, nullptr);
    size_t count = 0;
    for (size_t length = 1; length <= 16; ++length) {
      // libjpeg's bits array starts at index 1, and ours at 0.
      EXPECT_EQ(ours->bits[length - 1], theirs->bits[length]) << "length " << length;
      count += theirs->bits[length];
    }
    // HUFFVAL holds one value for each code counted in BITS.
    ASSERT_EQ(ours->values.size(), count);
    for (size_t k = 0; k < count; ++k) EXPECT_EQ(ours->values[k], theirs->huffval[k]) << "value " << k;
  }
  // At quality 50 libjpeg's scaling leaves the base tables of K.1 and K.2.
  jpeg_set_quality(&cinfo, 50, TRUE);
  // quantval is in natural order, so the base tables are compared index by index in natural order
  // too.
  for (size_t i = 0; i < kBlockSize; ++i) {
    EXPECT_EQ(kLuminanceBaseTable[i], cinfo.quant_tbl_ptrs[0]->quantval[i]) << i;
    EXPECT_EQ(kChrominanceBaseTable[i], cinfo.quant_tbl_ptrs[1]->quantval[i]) << i;
  }
  jpeg_destroy_compress(&cinfo);
}

TEST(HuffmanCodeTables, FirstCallsFromManyThreadsShareOneInstance) {
  std::vector<const HuffmanCodeTables*> seen(16);
  std::vector<std::thread> threads;
  // i is captured by value, so each thread writes only its own slot.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &huffman_code_tables(); });
  for (auto& thread : threads) thread.join();
  // One distinct address means every thread got the same instance.
  EXPECT_EQ(std::set<const HuffmanCodeTables*>(seen.begin(), seen.end()).size(), 1u);
  // 0x3FA is ZRL's 10-bit code in the chrominance AC table, as in the Annex K cases above.
  EXPECT_EQ(seen[0]->ac_chrominance[0xF0], 0x3FAu | 10u << 16);
}

TEST(Zigzag, WalksTheAntiDiagonals) {
  const uint8_t start[] = {0, 1, 8, 16, 9, 2, 3, 10};
  const uint8_t end[] = {55, 62, 63};
  for (size_t k = 0; k < std::size(start); ++k) EXPECT_EQ(kZigzagToNatural[k], start[k]);
  for (size_t k = 0; k < std::size(end); ++k) EXPECT_EQ(kZigzagToNatural[61 + k], end[k]);
  // Each step moves to a neighbouring anti-diagonal or along one.
  for (size_t k = 1; k < kBlockSize; ++k) {
    // Row plus column numbers the anti-diagonal: natural index 9 (row 1, column 1) is on diagonal
    // 2.
    const int before = kZigzagToNatural[k - 1] / 8 + kZigzagToNatural[k - 1] % 8;
    const int now = kZigzagToNatural[k] / 8 + kZigzagToNatural[k] % 8;
    EXPECT_TRUE(now == before || now == before + 1) << k;
  }
}

TEST(JpegQuantTables, ScaleTheBaseTablesByQuality) {
  const JpegQuantTables half = jpeg_quant_tables(0.5);
  const JpegQuantTables best = jpeg_quant_tables(1.0);
  const JpegQuantTables worst = jpeg_quant_tables(0.004);
  for (size_t i = 0; i < kBlockSize; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(half.luminance[i], kLuminanceBaseTable[i]);
    EXPECT_EQ(half.chrominance[i], kChrominanceBaseTable[i]);
    // At quality 1 the scale is 0, so every step is raised to the minimum of 1.
    EXPECT_EQ(best.luminance[i], 1);
    EXPECT_EQ(best.chrominance[i], 1);
    EXPECT_EQ(worst.luminance[i], 255);  // 0.4 rounds to 0, raised to q = 1
    EXPECT_EQ(worst.chrominance[i], 255);
  }
  // q = 30: scale 166.666…, not truncated to 166 (which gives 66 and 164).
  const JpegQuantTables q30 = jpeg_quant_tables(0.3);
  // Each step is the base step times scale / 100, plus 0.5, floored.
  EXPECT_EQ(q30.luminance[5], 67);
  EXPECT_EQ(q30.chrominance[63], 165);
  // q = 90: scale 20; 16 · 0.2 = 3.2 floors to 3, 99 · 0.2 + 0.5 = 20.3 to 20.
  const JpegQuantTables q90 = jpeg_quant_tables(0.9);
  EXPECT_EQ(q90.luminance[0], 3);
  // With the q = 30 scale instead, 99 · 1.6667 + 0.5 = 165.5 floors to 165, while 166 gives 164.84
  // and so 164.
  EXPECT_EQ(q90.chrominance[63], 20);
  // 0.125 · 100 = 12.5 exactly rounds away from zero to q = 13 (16 gives
  // 62), not to 12 (67).
  EXPECT_EQ(jpeg_quant_tables(0.125).luminance[0], 62);
}

}  // namespace
}  // namespace velumora::exporting
