#include "export/jpeg.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "export/export_fixture.h"
#include "export/jpeg/tables.h"

namespace velumora::exporting {
namespace {

using Bytes = std::vector<uint8_t>;

RgbBand band_of(const Bytes& rgb) { return test::band8(rgb); }

Bytes solid(size_t width, size_t height, uint8_t r, uint8_t g, uint8_t b) {
  Bytes rgb;
  for (size_t i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {r, g, b});
  return rgb;
}

// Rows [y, y + rows) of an image `width` wide.
Bytes rows_of(const Bytes& rgb, size_t width, size_t y, size_t rows) {
  const auto begin = rgb.begin() + static_cast<ptrdiff_t>(y * width * 3);
  return {begin, begin + static_cast<ptrdiff_t>(rows * width * 3)};
}

// The image cut into bands starting at `starts` (first 0), encoded band by
// band and joined.
Bytes encode_in_bands(pool::ThreadPool& pool, const Bytes& rgb, size_t width, size_t height, double quality,
                      const std::vector<size_t>& starts) {
  Bytes joined;
  for (size_t i = 0; i < starts.size(); ++i) {
    const size_t end = i + 1 < starts.size() ? starts[i + 1] : height;
    const Bytes band = encode_jpeg_band(pool, band_of(rows_of(rgb, width, starts[i], end - starts[i])), width,
                                        end - starts[i], quality, starts[i] / 8, (height + 7) / 8);
    joined.insert(joined.end(), band.begin(), band.end());
  }
  return joined;
}

TEST(EncodeJpegBand, GoldenBands) {
  struct Case {
    const char* name;
    size_t width;
    size_t height;
    size_t y;
    size_t rows;
    uint8_t grey;  // every sample
    double quality;
    Bytes expected;
  };
  const Case cases[] = {
      // Luminance DC -64 (size 7), EOB; chrominance DC size 0 and EOB twice.
      {"black 8x8", 8, 8, 0, 8, 0, 0.5, {0xF3, 0xFA, 0x00}},
      // DC -1024 (size 11): the first byte 0xFF takes a stuffed 0x00.
      {"black 1x1 at quality 1", 1, 1, 0, 1, 0, 1.0, {0xFF, 0x00, 0x3F, 0xFA, 0x00}},
      // The image's last band of 3 rows; its one MCU row gets no marker.
      {"black last band of 3 rows", 8, 11, 8, 3, 0, 0.5, {0xF3, 0xFA, 0x00}},
      // Two one-bits of padding, RST0 after the first MCU row only.
      {"grey 8x16", 8, 16, 0, 16, 128, 0.5, {0x28, 0x03, 0xFF, 0xD0, 0x28, 0x03}},
      {"grey 8x24, rows 0 to 15", 8, 24, 0, 16, 128, 0.5, {0x28, 0x03, 0xFF, 0xD0, 0x28, 0x03, 0xFF, 0xD1}},
      {"grey 8x24, rows 16 to 23", 8, 24, 16, 8, 128, 0.5, {0x28, 0x03}},
      // Restart numbers follow the image's MCU row: rows 8 and 9.
      {"grey rows 64 to 79 of 96", 8, 96, 64, 16, 128, 0.5, {0x28, 0x03, 0xFF, 0xD0, 0x28, 0x03, 0xFF, 0xD1}},
      {"grey rows 72 to 87 of 96", 8, 96, 72, 16, 128, 0.5, {0x28, 0x03, 0xFF, 0xD1, 0x28, 0x03, 0xFF, 0xD2}},
  };
  for (const Case& c : cases) {
    for (size_t workers : test::kPoolSizes) {
      SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers));
      const RgbBand band = band_of(solid(c.width, c.rows, c.grey, c.grey, c.grey));
      EXPECT_EQ(encode_jpeg_band(test::test_pool(workers), band, c.width, c.rows, c.quality, c.y / 8,
                                 (c.height + 7) / 8),
                c.expected);
    }
  }
}

TEST(EncodeJpegBand, BytesDependNeitherOnPoolSizeNorOnBandCuts) {
  struct Case {
    size_t width;
    size_t height;
    double quality;
  };
  const Case cases[] = {{61, 83, 0.9}, {130, 64, 0.3}, {1, 40, 1.0}, {17, 200, 0.75}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Bytes rgb = test::photo_like_rgb(c.width, c.height, c.width);
    const Bytes whole = encode_in_bands(test::test_pool(1), rgb, c.width, c.height, c.quality, {0});
    ASSERT_FALSE(whole.empty());
    std::vector<std::vector<size_t>> cuts = {{0, 8}, {0, 16, 24}, {0, 32}};
    std::vector<size_t> every_mcu_row;
    for (size_t y = 0; y < c.height; y += 8) every_mcu_row.push_back(y);
    cuts.push_back(every_mcu_row);
    for (size_t workers : test::kPoolSizes) {
      EXPECT_EQ(encode_in_bands(test::test_pool(workers), rgb, c.width, c.height, c.quality, {0}), whole)
          << "workers " << workers;
      for (const auto& starts : cuts) {
        EXPECT_EQ(encode_in_bands(test::test_pool(workers), rgb, c.width, c.height, c.quality, starts), whole)
            << "workers " << workers << ", " << starts.size() << " bands";
      }
    }
  }
}

TEST(EncodeJpegRows, RunsOfAnySizeJoinIntoTheBand) {
  const Bytes rgb = test::photo_like_rgb(21, 75, 8);  // 10 MCU rows, the last of 3 pixel rows
  const JpegBand band{rgb, 21, 75, 0.8, 4, 14};
  const Bytes whole = encode_jpeg_rows(band, 10, 0);
  EXPECT_EQ(encode_jpeg_band(test::test_pool(1), band_of(rgb), 21, 75, 0.8, 4, 14), whole);
  for (uint64_t per_run : {1, 3, 7, 9, 64}) {
    SCOPED_TRACE(per_run);
    Bytes joined;
    for (uint64_t first = 0; first < 10; first += per_run) {
      const Bytes run = encode_jpeg_rows(band, per_run, first);
      joined.insert(joined.end(), run.begin(), run.end());
    }
    EXPECT_EQ(joined, whole);
  }
  EXPECT_TRUE(encode_jpeg_rows(band, 0, 0).empty());
  EXPECT_TRUE(encode_jpeg_rows(band, 1, 10).empty());
  EXPECT_EQ(encode_jpeg_rows(band, ~uint64_t{0}, 9), encode_jpeg_rows(band, 1, 9));
}

// An MCU reaching past the right or bottom edge repeats the last column or
// row: its bytes are those of the image padded that way by hand.
TEST(EncodeJpegBand, EdgeMcusRepeatTheLastColumnAndRow) {
  struct Case {
    size_t width;
    size_t height;
    size_t padded_width;
    size_t padded_height;
  };
  const Case cases[] = {{1, 8, 8, 8}, {9, 8, 16, 8}, {8, 11, 8, 16}, {1, 1, 8, 8}, {13, 21, 16, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const Bytes rgb = test::photo_like_rgb(c.width, c.height, 3);
    Bytes padded;
    for (size_t y = 0; y < c.padded_height; ++y) {
      for (size_t x = 0; x < c.padded_width; ++x) {
        const size_t source = (std::min(y, c.height - 1) * c.width + std::min(x, c.width - 1)) * 3;
        padded.insert(padded.end(), rgb.begin() + static_cast<ptrdiff_t>(source),
                      rgb.begin() + static_cast<ptrdiff_t>(source + 3));
      }
    }
    auto& pool = test::test_pool(2);
    EXPECT_EQ(encode_in_bands(pool, rgb, c.width, c.height, 0.8, {0}),
              encode_in_bands(pool, padded, c.padded_width, c.padded_height, 0.8, {0}));
  }
}

// An 8 × 8 grey block holding one cosine of the DCT basis, at quality 0.25
// (steps of 20 and more): only that coefficient survives quantisation, so
// the block's codes are known up to the value's extra bits.
Bytes cosine_block(size_t u, size_t v, double amplitude) {
  Bytes rgb;
  for (size_t y = 0; y < 8; ++y) {
    for (size_t x = 0; x < 8; ++x) {
      const double c = std::cos((2.0 * x + 1) * u * std::numbers::pi / 16) *
                       std::cos((2.0 * y + 1) * v * std::numbers::pi / 16);
      const auto s = static_cast<uint8_t>(std::lround(128.0 + amplitude * c));
      rgb.insert(rgb.end(), {s, s, s});
    }
  }
  return rgb;
}

TEST(EncodeJpegBand, RunsOfZerosAndTheLastPosition) {
  const HuffmanCodeTables& codes = huffman_code_tables();
  const std::string dc_zero = test::code_text(codes.dc_luminance[0]);
  const std::string grey_chroma = test::code_text(codes.dc_chrominance[0]) + test::code_text(codes.ac_chrominance[0]);
  const std::string zrl = test::code_text(codes.ac_luminance[kZeroRun16]);
  const std::string eob = test::code_text(codes.ac_luminance[kEndOfBlock]);
  struct Case {
    const char* name;
    size_t u, v;          // the basis function
    double amplitude;
    std::string before;   // the block's bits up to the value's extra bits
    uint32_t extra;       // extra bits of the value
    std::string after;    // the block's bits after them
  };
  const Case cases[] = {
      // Zig-zag position 21 (u 0, v 6): 20 zeros, ZRL once, then run 4 and
      // 565.7 / 98 ≈ 6 (size 3).
      {"position 21", 0, 6, 100, dc_zero + zrl + test::code_text(codes.ac_luminance[0x43]), 3, eob},
      // Zig-zag position 63 (u 7, v 7): ZRL three times, run 14, no EOB.
      {"position 63", 7, 7, 127, dc_zero + zrl + zrl + zrl + test::code_text(codes.ac_luminance[0xE2]), 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes out = encode_jpeg_band(test::test_pool(1), band_of(cosine_block(c.u, c.v, c.amplitude)), 8, 8,
                                       0.25, 0, 1);
    const std::string bits = test::entropy_bits(out);
    ASSERT_GE(bits.size(), c.before.size() + c.extra + c.after.size() + 2 * grey_chroma.size());
    EXPECT_EQ(bits.substr(0, c.before.size()), c.before);
    const size_t tail = c.before.size() + c.extra;
    EXPECT_EQ(bits.substr(tail, c.after.size() + 2 * grey_chroma.size()), c.after + grey_chroma + grey_chroma);
    // Padding with one-bits to the byte boundary, and nothing else.
    const size_t used = tail + c.after.size() + 2 * grey_chroma.size();
    EXPECT_EQ(bits.size(), (used + 7) / 8 * 8);
    EXPECT_EQ(bits.substr(used), std::string(bits.size() - used, '1'));
  }
}

TEST(EncodeJpegBand, PaddingByteFfIsStuffedBeforeTheMarker) {
  // A red checkerboard (0 and 5) at quality 1: each MCU row's Cr block ends
  // on a value at position 63 whose last two bits are 1, and six one-bits
  // of padding make the byte 0xFF.
  Bytes rgb;
  for (size_t y = 0; y < 16; ++y) {
    for (size_t x = 0; x < 8; ++x) rgb.insert(rgb.end(), {static_cast<uint8_t>((x + y) % 2 ? 5 : 0), 0, 0});
  }
  const Bytes out = encode_jpeg_band(test::test_pool(1), band_of(rgb), 8, 16, 1.0, 0, 2);
  ASSERT_EQ(out.size() % 2, 0u);
  const Bytes row(out.begin(), out.begin() + static_cast<ptrdiff_t>(out.size() / 2 - 1));
  ASSERT_GE(row.size(), 2u);
  EXPECT_EQ(row[row.size() - 2], 0xFF);
  EXPECT_EQ(row[row.size() - 1], 0x00);
  Bytes expected = row;
  expected.insert(expected.end(), {0xFF, 0xD0});
  expected.insert(expected.end(), row.begin(), row.end());
  EXPECT_EQ(out, expected);
}

TEST(EncodeJpegBand, RefusesBandsItCannotHold) {
  auto& pool = test::test_pool(2);
  EXPECT_TRUE(encode_jpeg_band(pool, test::band16(std::vector<uint16_t>(8 * 8 * 3)), 8, 8, 0.9, 0, 1).empty());
  EXPECT_TRUE(encode_jpeg_band(pool, band_of(Bytes(8 * 8 * 3 - 1)), 8, 8, 0.9, 0, 1).empty());
  EXPECT_TRUE(encode_jpeg_band(pool, band_of(Bytes(24)), 0, 8, 0.9, 0, 1).empty());
  EXPECT_TRUE(encode_jpeg_band(pool, band_of(Bytes(24)), 8, 0, 0.9, 0, 1).empty());
  EXPECT_TRUE(encode_jpeg_band(pool, band_of(Bytes(24)), uint64_t{1} << 62, 8, 0.9, 0, 1).empty());
}

}  // namespace
}  // namespace velumora::exporting
