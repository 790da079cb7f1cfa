/*
 * Checks apply_horizontal_predictor on 8-bit and 16-bit samples, first against a fixed table and
 * then against a sample-by-sample reference on long rows. The rule both tests expect applies
 * within each full row: every sample from the fourth on becomes itself minus the original sample
 * three positions to its left, wrapping at the sample width. The first three samples of each row
 * stay as they are, and so does any trailing partial row.
 */
#include "export/predictor.h"

#include <gtest/gtest.h>

#include <vector>

#include "export/export_fixture.h"

namespace velumora::exporting {
namespace {

TEST(HorizontalPredictor, DifferencesEachComponentFromTheLeftPixel) {
  struct Case {
    const char* name;
    std::vector<uint16_t> samples;
    size_t row_length;
    std::vector<uint16_t> expected8;
    std::vector<uint16_t> expected16;
  };
  // In the first case 18 - 20 wraps to 254 in 8 bits and to 65534 in 16. In the third, 12 - 10
  // gives 2, so each difference uses the left pixel's original value, not the one already
  // rewritten.
  const Case cases[] = {
      {"two pixels, wrapping", {10, 20, 30, 15, 18, 40}, 6, {10, 20, 30, 5, 254, 10}, {10, 20, 30, 5, 65534, 10}},
      {"each row on its own",
       {1, 2, 3, 4, 6, 8, 5, 5, 5, 7, 7, 7},
       6,
       {1, 2, 3, 3, 4, 5, 5, 5, 5, 2, 2, 2},
       {1, 2, 3, 3, 4, 5, 5, 5, 5, 2, 2, 2}},
      {"three pixels, from the original values", {9, 9, 9, 10, 10, 10, 12, 12, 12}, 9,
       {9, 9, 9, 1, 1, 1, 2, 2, 2}, {9, 9, 9, 1, 1, 1, 2, 2, 2}},
      {"one pixel wide: unchanged", {200, 100, 50, 10, 20, 30}, 3, {200, 100, 50, 10, 20, 30},
       {200, 100, 50, 10, 20, 30}},
      {"shorter than a row: unchanged", {5, 6, 7, 8, 9}, 6, {5, 6, 7, 8, 9}, {5, 6, 7, 8, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> narrow(c.samples.begin(), c.samples.end());
    apply_horizontal_predictor(std::span<uint8_t>(narrow), c.row_length);
    EXPECT_EQ(std::vector<uint16_t>(narrow.begin(), narrow.end()), c.expected8);
    std::vector<uint16_t> wide = c.samples;
    apply_horizontal_predictor(std::span<uint16_t>(wide), c.row_length);
    EXPECT_EQ(wide, c.expected16);
  }
}

// Rows long enough for the 16-byte walk, of every length around its block
// sizes, against the rule applied one sample at a time on a copy of the
// original values.
template <class Sample>
void expect_rule_on_long_rows() {
  test::Noise noise(14);
  for (size_t row_length = 4; row_length <= 75; ++row_length) {
    SCOPED_TRACE(row_length);
    std::vector<Sample> samples(row_length * 3 + 2);  // three rows and a partial one, left alone
    for (auto& s : samples) s = static_cast<Sample>(noise.next());
    std::vector<Sample> expected = samples;
    for (size_t r = 0; r < 3; ++r) {
      for (size_t k = 3; k < row_length; ++k) {
        // Reads from samples, which is still untouched, so the reference subtracts original
        // values; the cast wraps the same way the predictor does.
        expected[r * row_length + k] = static_cast<Sample>(samples[r * row_length + k] - samples[r * row_length + k - 3]);
      }
    }
    apply_horizontal_predictor(std::span<Sample>(samples), row_length);
    EXPECT_EQ(samples, expected);
  }
}

TEST(HorizontalPredictor, LongRowsFollowTheRuleSampleBySample) {
  expect_rule_on_long_rows<uint8_t>();
  expect_rule_on_long_rows<uint16_t>();
}

}  // namespace
}  // namespace velumora::exporting
