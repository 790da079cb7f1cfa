#include "export/lzw.h"

#include <gtest/gtest.h>

#include <thread>

#include "export/tiff_file.h"

namespace velumora::exporting {
namespace {

using Bytes = std::vector<uint8_t>;

// `count` bytes in which no two neighbouring bytes repeat an earlier pair:
// every byte after the first misses the table, writes one code and adds one
// entry, so the code widths follow the byte count exactly. The Lyndon words
// of length 1 and 2 in order ("0", "0 1", ..., "0 255", "1", "1 2", ...)
// join into a de Bruijn sequence, in which every pair occurs once.
Bytes fresh_pairs(size_t count) {
  Bytes out;
  for (unsigned a = 0; a < 256 && out.size() < count; ++a) {
    out.push_back(static_cast<uint8_t>(a));
    for (unsigned b = a + 1; b < 256 && out.size() < count; ++b) {
      out.push_back(static_cast<uint8_t>(a));
      out.push_back(static_cast<uint8_t>(b));
    }
  }
  out.resize(count);
  return out;
}

// The code of `width` bits at bit `position` (most significant bit first).
uint32_t code_at(const Bytes& stream, size_t position, uint32_t width) {
  uint32_t code = 0;
  for (size_t i = position; i < position + width; ++i) code = code << 1 | (stream[i / 8] >> (7 - i % 8) & 1);
  return code;
}

// Bits taken by the codes written while `next` ran from 258 to 4,093:
// 254 codes of 9 bits, 512 of 10, 1,024 of 11 and 2,046 of 12.
constexpr size_t kFullTableBits = 254 * 9 + 512 * 10 + 1024 * 11 + 2046 * 12;

TEST(LzwEncode, GoldenStreams) {
  struct Case {
    Bytes input;
    Bytes expected;
  };
  const Case cases[] = {
      // ClearCode, 0x61, 0x62, 0x63, EndOfInformation, 9 bits each.
      {{0x61, 0x62, 0x63}, {0x80, 0x18, 0x4C, 0x46, 0x38, 0x08}},
      // ClearCode, 0x61, 258 ("aa"), 0x61, EndOfInformation.
      {{0x61, 0x61, 0x61, 0x61}, {0x80, 0x18, 0x60, 0x46, 0x18, 0x08}},
      {{0x00}, {0x80, 0x00, 0x20, 0x20}},
  };
  for (const Case& c : cases) EXPECT_EQ(lzw_encode(c.input), c.expected);
  EXPECT_TRUE(lzw_encode({}).empty());
}

TEST(LzwEncode, CodeWidthsAtTheEdges) {
  struct Case {
    const char* name;
    size_t input_bytes;
    size_t position;  // of the code to check, in bits
    uint32_t width;
    bool is_input;    // the code is input byte `input_index`, else `code`
    size_t input_index;
    uint32_t code;
    size_t total_bits;  // 0: not checked
  };
  const Case cases[] = {
      // The last code goes out while `next` is 511: EndOfInformation then
      // needs 10 bits.
      {"EOI after next 511", 254, 9 + 254 * 9, 10, false, 0, kLzwEndOfInformation, 9 + 254 * 9 + 10},
      {"last code before it", 254, 9 + 253 * 9, 9, true, 253, 0, 0},
      // Code 4,093 given out: ClearCode at 12 bits, then 9-bit codes.
      {"ClearCode when full", 4000, 9 + kFullTableBits, 12, false, 0, kLzwClearCode, 0},
      {"first code after it", 4000, 9 + kFullTableBits + 12, 9, true, 3836, 0, 0},
      // The input ends while `next` is 4,093: last code, ClearCode (12 bits
      // each), then EndOfInformation with 9.
      {"ends at 4093: ClearCode", 3836, 9 + kFullTableBits, 12, false, 0, kLzwClearCode, 0},
      {"ends at 4093: EOI", 3836, 9 + kFullTableBits + 12, 9, false, 0, kLzwEndOfInformation,
       9 + kFullTableBits + 12 + 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input = fresh_pairs(c.input_bytes);
    const Bytes stream = lzw_encode(input);
    ASSERT_GE(stream.size() * 8, c.position + c.width);
    EXPECT_EQ(code_at(stream, c.position, c.width), c.is_input ? input[c.input_index] : c.code);
    if (c.total_bits != 0) {
      EXPECT_EQ(stream.size(), (c.total_bits + 7) / 8);
    }
  }
}

// libtiff, an independent decoder, reads the edge streams back.
TEST(LzwEncode, LibtiffDecodesTheEdgeStreams) {
  for (size_t count : {size_t{1}, size_t{254}, size_t{255}, size_t{3836}, size_t{3837}, size_t{4000}, size_t{9000}}) {
    SCOPED_TRACE(count);
    const Bytes input = fresh_pairs(count);
    test::TiffLayout layout;
    layout.width = static_cast<uint32_t>(count);
    layout.height = 1;
    layout.samples = 1;
    layout.rows_per_strip = 1;
    layout.lzw = true;
    layout.predictor = false;
    const test::TiffReadBack back = test::read_tiff(test::assemble_tiff(layout, {{lzw_encode(input)}}));
    ASSERT_TRUE(back.ok);
    EXPECT_EQ(back.warnings, 0);
    EXPECT_EQ(back.samples, std::vector<uint16_t>(input.begin(), input.end()));
  }
}

// The dictionary outlives each strip; a new generation must hide every
// entry of the last one, on this thread or any other.
TEST(LzwEncode, SameInputSameBytesWhateverRanBeforeOnTheThread) {
  const Bytes first = fresh_pairs(5000);
  Bytes repetitive(20000);
  for (size_t i = 0; i < repetitive.size(); ++i) repetitive[i] = static_cast<uint8_t>(i % 7 * 31);
  const Bytes expected = lzw_encode(repetitive);
  lzw_encode(first);
  EXPECT_EQ(lzw_encode(repetitive), expected);
  Bytes on_other_thread;
  std::thread([&] { on_other_thread = lzw_encode(repetitive); }).join();
  EXPECT_EQ(on_other_thread, expected);
  drop_lzw_dictionary();
  EXPECT_EQ(lzw_encode(repetitive), expected);
}

}  // namespace
}  // namespace velumora::exporting
