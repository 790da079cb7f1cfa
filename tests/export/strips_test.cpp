/*
 * Tests build_strips, which cuts a converted band of whole rows into strips of rows_per_strip
 * rows, writes 16-bit samples little-endian and, with LZW, runs the horizontal predictor on sample
 * values before compressing each strip. Raw strips are checked against slices of the band, LZW
 * strips against lzw_encode of hand-made bytes, and whole outputs against each other across pool
 * sizes. Bands whose sample count does not match width × rows × 3, or that have a zero or huge
 * dimension, give no strips.
 */
#include "export/strips.h"

#include <gtest/gtest.h>

#include "export/export_fixture.h"
#include "export/lzw.h"

namespace velumora::exporting {
namespace {

using Bytes = std::vector<uint8_t>;

std::vector<uint8_t> noise_samples(size_t count, uint64_t seed) {
  test::Noise noise(seed);
  std::vector<uint8_t> samples(count);
  for (auto& s : samples) s = noise.byte() % 16;  // runs LZW can find
  return samples;
}

RgbBand band8(size_t count, uint64_t seed) { return test::band8(noise_samples(count, seed)); }

RgbBand band16(const std::vector<uint16_t>& samples) { return test::band16(samples); }

TEST(BuildStrips, CutsTheBandIntoStripsOfWholeRows) {
  struct Case {
    uint64_t width;
    uint64_t rows;
    uint64_t rows_per_strip;
    std::vector<size_t> strip_rows;
  };
  // Each case lists the expected rows per strip. For example, 14 rows by 4 give 4, 4, 4 and a
  // final 2, since 14 = 3 × 4 + 2.
  const Case cases[] = {
      {5, 16, 4, {4, 4, 4, 4}},
      {5, 14, 4, {4, 4, 4, 2}},  // the image's last band: a short last strip
      {5, 3, 64, {3}},           // rows per strip beyond the band: one strip
      {1, 3, 0, {1, 1, 1}},      // 0 counts as 1
      {7, 1, 1, {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.rows) + " by " + std::to_string(c.rows_per_strip));
    const RgbBand band = band8(c.width * c.rows * 3, c.rows);
    const auto strips =
        build_strips(test::test_pool(2), test::copy_band(band), c.width, c.rows, c.rows_per_strip, false);
    ASSERT_EQ(strips.size(), c.strip_rows.size());
    size_t offset = 0;
    for (size_t i = 0; i < strips.size(); ++i) {
      // Raw 8-bit strips are plain consecutive slices of the band: a strip of r rows holds r ×
      // width × 3 bytes, so offset walks the band in order.
      const size_t length = c.strip_rows[i] * c.width * 3;
      EXPECT_EQ(strips[i], Bytes(band.samples8.begin() + static_cast<ptrdiff_t>(offset),
                                 band.samples8.begin() + static_cast<ptrdiff_t>(offset + length)))
          << "strip " << i;
      offset += length;
    }
  }
}

TEST(BuildStrips, RawSixteenBitSamplesAreLittleEndian) {
  const auto strips = build_strips(test::test_pool(1), band16({0x0102, 0xA0B0, 0x00FF}), 1, 1, 1, false);
  ASSERT_EQ(strips.size(), 1u);
  // 0x0102 is written 02 01, low byte first.
  EXPECT_EQ(strips[0], (Bytes{0x02, 0x01, 0xB0, 0xA0, 0xFF, 0x00}));
}

TEST(BuildStrips, LzwStripsArePredictedThenCompressed) {
  // Two 16-bit pixels: the predictor runs on values, before the bytes.
  const auto strips = build_strips(test::test_pool(1), band16({10, 20, 30, 15, 18, 40}), 2, 1, 1, true);
  ASSERT_EQ(strips.size(), 1u);
  // Per channel, the second pixel minus the first: 15 − 10 = 5, 18 − 20 = −2 (0xFFFE, written FE
  // FF), 40 − 30 = 10. The first pixel stays as it is.
  const Bytes differenced = {10, 0, 20, 0, 30, 0, 5, 0, 0xFE, 0xFF, 10, 0};
  EXPECT_EQ(strips[0], lzw_encode(differenced));
}

TEST(BuildStrips, BytesDoNotDependOnThePoolOrOnOtherStrips) {
  for (bool lzw : {false, true}) {
    for (unsigned bits : {8u, 16u}) {
      SCOPED_TRACE(std::string(lzw ? "lzw " : "raw ") + std::to_string(bits));
      // 40 strips, strips 0 to 19 equal to strips 20 to 39.
      const uint64_t width = 50;
      const uint64_t rows = 80;
      std::vector<uint8_t> samples = noise_samples(width * rows / 2 * 3, 9);
      // Doubling the first 40 rows (50 × 40 × 3 bytes) makes strips 0–19 repeat as strips 20–39.
      // Equal LZW output for both halves shows that no strip carries state from an earlier one.
      samples.insert(samples.end(), samples.begin(), samples.end());
      std::vector<uint16_t> wide(samples.begin(), samples.end());
      // Values stay within 16 bits (15 × 4099 = 61485) and vary in both bytes.
      for (auto& s : wide) s = static_cast<uint16_t>(s * 4099);
      const RgbBand band = bits == 8 ? test::band8(samples) : test::band16(wide);
      const auto expected = build_strips(test::test_pool(1), test::copy_band(band), width, rows, 2, lzw);
      ASSERT_EQ(expected.size(), 40u);
      for (size_t i = 0; i < 20; ++i) EXPECT_EQ(expected[i], expected[i + 20]) << i;
      for (size_t workers : test::kPoolSizes) {
        EXPECT_EQ(build_strips(test::test_pool(workers), test::copy_band(band), width, rows, 2, lzw), expected)
            << workers;
      }
    }
  }
}

TEST(BuildStrips, BandsItCannotHoldGiveNoStrips) {
  auto& pool = test::test_pool(2);
  EXPECT_TRUE(build_strips(pool, band8(5 * 4 * 3 - 1, 1), 5, 4, 2, true).empty());
  EXPECT_TRUE(build_strips(pool, band8(12, 1), 0, 4, 2, true).empty());
  EXPECT_TRUE(build_strips(pool, band8(12, 1), 4, 0, 2, true).empty());
  // Width 2^62 makes width × rows × 3 exceed 64 bits, and still no strips come out.
  EXPECT_TRUE(build_strips(pool, band8(12, 1), uint64_t{1} << 62, 4, 2, false).empty());
  // A 1×1 band needs 3 samples, so two give none.
  EXPECT_TRUE(build_strips(pool, band16({1, 2}), 1, 1, 1, false).empty());
}

}  // namespace
}  // namespace velumora::exporting
