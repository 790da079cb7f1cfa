// Whole TIFF files, header and directory written around the strips as the
// web application does, read back by libtiff.
#include <gtest/gtest.h>

#include <cstring>

#include "export/color.h"
#include "export/export_fixture.h"
#include "export/strips.h"
#include "export/tiff_file.h"

namespace velumora::exporting {
namespace {

// A full-conversion table for U8 input with a scrambled encode table, so
// that 16-bit samples differ in both bytes and byte order shows.
std::shared_ptr<const ColorTable> scrambling_table(unsigned bits) {
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Decode table of 256 doubles, code i mapped to i / 255 (0 → 0.0, 255 → 1.0), each stored as its
  // 8 raw bytes in host order.
  std::vector<uint8_t> decode(256 * 8);
  for (size_t i = 0; i < 256; ++i) {
    const double v = static_cast<double>(i) / 255.0;
    std::memcpy(&decode[i * 8], &v, 8);
  }
  // kEncodeEntries entries of bits / 8 bytes each; 16-bit entries are copied in host order.
  std::vector<uint8_t> encode(kEncodeEntries * bits / 8);
  for (size_t i = 0; i < kEncodeEntries; ++i) {
    const auto v = static_cast<uint16_t>(i * 40503u >> 4);
    if (bits == 8) {
      encode[i] = static_cast<uint8_t>(v);
    } else {
      std::memcpy(&encode[i * 2], &v, 2);
    }
  }
  // Input kU8 with the requested output bits; test::color_body assembles the table body from the
  // matrix, decode and encode parts.
  return *parse_color_table(ColorInput::kU8, bits, false, test::color_body(identity, decode, encode));
}

struct FileCase {
  const char* name;
  uint32_t width;
  uint32_t height;
  uint32_t bits;
  bool lzw;
  uint32_t rows_per_strip;
  // The rows where each band begins. A band ends where the next one begins, and the last band ends
  // at height.
  std::vector<uint32_t> band_starts;
};

// Every band but the last spans a whole number of strips, so only the file's final strip is short.
// For example, 29 rows cut at 0, 8 and 20 give bands of 8, 12 and 9 rows, and at 4 rows per strip
// the 9-row band yields strips of 4, 4 and 1.
const FileCase kFileCases[] = {
    {"8-bit raw", 37, 29, 8, false, 4, {0, 8, 20}},
    {"8-bit lzw", 37, 29, 8, true, 4, {0, 8, 20}},
    {"16-bit raw", 37, 29, 16, false, 4, {0, 12}},
    {"16-bit lzw", 37, 29, 16, true, 4, {0, 12, 28}},  // a last band of one row
    {"8-bit lzw, width 1", 1, 50, 8, true, 8, {0, 16}},
    {"16-bit lzw, width 1", 1, 50, 16, true, 8, {0, 48}},
    {"rows per strip beyond the height", 20, 10, 8, true, 64, {0}},
    {"16-bit raw, rows per strip beyond the height", 20, 10, 16, false, 64, {0}},
    {"8-bit lzw, tables fill and clear", 400, 60, 8, true, 30, {0, 30}},
    {"16-bit lzw, tables fill and clear", 400, 60, 16, true, 60, {0}},
};

TEST(TiffFile, LibtiffReadsBackTheExactSamples) {
  for (const FileCase& c : kFileCases) {
    // One worker and sixteen must both yield files that read back to the same samples.
    for (size_t workers : {size_t{1}, size_t{16}}) {
      SCOPED_TRACE(std::string(c.name) + ", workers " + std::to_string(workers));
      auto& pool = test::test_pool(workers);
      const auto table = scrambling_table(c.bits);
      const std::vector<uint8_t> rgb = test::photo_like_rgb(c.width, c.height, c.width + c.height);
      std::vector<uint16_t> expected;
      std::vector<std::vector<std::vector<uint8_t>>> bands;
      for (size_t i = 0; i < c.band_starts.size(); ++i) {
        const uint32_t y = c.band_starts[i];
        const uint32_t end = i + 1 < c.band_starts.size() ? c.band_starts[i + 1] : c.height;
        // Rows y to end − 1 of the packed RGB image, 3 bytes per pixel.
        const std::span<const uint8_t> rows(rgb.data() + size_t{y} * c.width * 3, size_t{end - y} * c.width * 3);
        RgbBand band = convert_band_u8(pool, *table, test::rgba_of(rows, y));
        // The expected samples are copied before the band is moved into build_strips.
        if (c.bits == 8) {
          expected.insert(expected.end(), band.samples8.begin(), band.samples8.end());
        } else {
          expected.insert(expected.end(), band.samples16.begin(), band.samples16.end());
        }
        bands.push_back(build_strips(pool, std::move(band), c.width, end - y, c.rows_per_strip, c.lzw));
      }
      // predictor keeps its default of true, so LZW files carry Predictor 2 and raw ones carry no
      // tag, which read_tiff reports as 1.
      test::TiffLayout layout;
      layout.width = c.width;
      layout.height = c.height;
      layout.bits = c.bits;
      layout.rows_per_strip = c.rows_per_strip;
      layout.lzw = c.lzw;
      const test::TiffReadBack back = test::read_tiff(test::assemble_tiff(layout, bands));
      ASSERT_TRUE(back.ok);
      EXPECT_EQ(back.warnings, 0);
      EXPECT_EQ(back.width, c.width);
      EXPECT_EQ(back.height, c.height);
      EXPECT_EQ(back.bits, c.bits);
      // Compression 5 is LZW; 1 is none.
      EXPECT_EQ(back.compression, c.lzw ? 5u : 1u);
      EXPECT_EQ(back.predictor, c.lzw ? 2u : 1u);
      ASSERT_EQ(back.samples.size(), expected.size());
      EXPECT_TRUE(back.samples == expected);
    }
  }
}

}  // namespace
}  // namespace velumora::exporting
