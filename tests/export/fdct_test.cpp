/*
 * Tests the JPEG forward DCT and its divisor table. jpeg_divisors is checked against 1 / (s[row] ·
 * s[column] · 8 · q) at known entries. forward_dct is checked three ways: on flat blocks, bit for
 * bit against a plainly written AAN transform run rows first in single precision, and to within
 * 0.01 of the scaled DCT definition. The bit-exact test also requires the columns-first and
 * double-precision variants to differ at least once, so the comparison can tell pass order and
 * intermediate rounding apart.
 */
#include "export/jpeg/fdct.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "export/export_fixture.h"

namespace velumora::exporting {
namespace {

// Entry 8·row + column is 1 / (s[row] · s[column] · 8 · q). With q = 1, entry 0 is 1/8; with q =
// 16 it is 1/128 = 0.0078125. Entry 9 uses s[1] twice, and entry 7 uses s[0] = 1 and s[7].
TEST(JpegDivisors, FoldTheAanScaleIntoOneOverQ) {
  QuantTable ones;
  ones.fill(1);
  const DivisorTable unit = jpeg_divisors(ones);
  EXPECT_EQ(unit[0], 0.125f);
  EXPECT_EQ(unit[9], static_cast<float>(1.0 / ((1.387039845 * 1.387039845) * 8.0)));
  EXPECT_EQ(unit[7], static_cast<float>(1.0 / ((1.0 * 0.275899379) * 8.0)));

  QuantTable sixteen = ones;
  sixteen[0] = 16;
  EXPECT_EQ(jpeg_divisors(sixteen)[0], 0.0078125f);
}

TEST(ForwardDct, FlatBlockHasOnlyItsDcTerm) {
  for (float c : {0.0f, 1.0f, -128.0f, 127.5f, 37.25f}) {
    SCOPED_TRACE(c);
    DctBlock block;
    block.fill(c);
    DctBlock out;
    forward_dct(block, out);
    // Each pass sums eight equal values into o[0], so two passes give exactly 8 · 8 · c. Every
    // difference in the butterflies is zero, which leaves the other coefficients at 0.
    EXPECT_EQ(out[0], 64.0f * c);
    for (size_t i = 1; i < kBlockSize; ++i) EXPECT_EQ(out[i], 0.0f) << i;
  }
}

// The AAN transform of one vector, written out plainly.
std::array<double, 8> aan_1d(const std::array<double, 8>& d) {
  // First butterfly: sums of mirrored pairs feed the even outputs, and differences feed the odd
  // ones.
  const double t0 = d[0] + d[7], t7 = d[0] - d[7], t1 = d[1] + d[6], t6 = d[1] - d[6];
  const double t2 = d[2] + d[5], t5 = d[2] - d[5], t3 = d[3] + d[4], t4 = d[3] - d[4];
  std::array<double, 8> o{};
  const double e10 = t0 + t3, e13 = t0 - t3, e11 = t1 + t2, e12 = t1 - t2;
  o[0] = e10 + e11;
  o[4] = e10 - e11;
  const double z1 = (e12 + e13) * 0.707106781;
  o[2] = e13 + z1;
  o[6] = e13 - z1;
  const double o10 = t4 + t5, o11 = t5 + t6, o12 = t6 + t7;
  const double z5 = (o10 - o12) * 0.382683433;
  const double z2 = 0.5411961 * o10 + z5;
  const double z4 = 1.306562965 * o12 + z5;
  const double z3 = o11 * 0.707106781;
  const double z11 = t7 + z3, z13 = t7 - z3;
  o[5] = z13 + z2;
  o[3] = z13 - z2;
  o[1] = z11 + z4;
  o[7] = z11 - z4;
  return o;
}

// Only kRowsFirst should match forward_dct; the other two change the pass order or keep the first
// pass in double.
enum class Variant { kRowsFirst, kColumnsFirst, kRowsKeptInDouble };

// block[x][y] column by column in, coefficients [v][u] out.
DctBlock reference_dct(const DctBlock& block, Variant variant) {
  const bool rows_first = variant != Variant::kColumnsFirst;
  double t[8][8];  // t[line][frequency] after the first pass
  for (size_t line = 0; line < 8; ++line) {
    std::array<double, 8> d;
    for (size_t k = 0; k < 8; ++k) d[k] = rows_first ? block[k * 8 + line] : block[line * 8 + k];
    const auto o = aan_1d(d);
    for (size_t f = 0; f < 8; ++f) {
      // Rounds to float between the passes, unless the variant keeps the first pass in double.
      t[line][f] = variant == Variant::kRowsKeptInDouble ? o[f] : static_cast<double>(static_cast<float>(o[f]));
    }
  }
  DctBlock out;
  for (size_t f = 0; f < 8; ++f) {
    std::array<double, 8> d;
    for (size_t k = 0; k < 8; ++k) d[k] = t[k][f];
    const auto o = aan_1d(d);
    // Rows first: f is u and o is over v; columns first the other way round.
    for (size_t g = 0; g < 8; ++g) out[rows_first ? g * 8 + f : f * 8 + g] = static_cast<float>(o[g]);
  }
  return out;
}

TEST(ForwardDct, IsTheRowsFirstSinglePrecisionTransformToTheBit) {
  test::Noise noise(7);
  int columns_first_differs = 0;
  int double_differs = 0;
  for (int n = 0; n < 2000; ++n) {
    DctBlock block;
    // Samples run over −128..127.75 in quarter steps, so the float input is exact and only the
    // transform's rounding can differ.
    for (float& s : block) s = static_cast<float>(noise.byte()) - 128.0f + static_cast<float>(noise.byte() % 4) * 0.25f;
    DctBlock out;
    forward_dct(block, out);
    ASSERT_EQ(out, reference_dct(block, Variant::kRowsFirst)) << "block " << n;
    // Counted rather than asserted per block, since a variant may agree on some blocks but must
    // differ on at least one.
    columns_first_differs += out != reference_dct(block, Variant::kColumnsFirst);
    double_differs += out != reference_dct(block, Variant::kRowsKeptInDouble);
  }
  // The order of the passes and the rounding between them show in the bits.
  EXPECT_GT(columns_first_differs, 0);
  EXPECT_GT(double_differs, 0);
}

// Coefficient 8v + u is the T.81 A.3.3 coefficient F(u, v) scaled by
// 8 · s[u] · s[v].
TEST(ForwardDct, ApproximatesTheScaledDefinition) {
  test::Noise noise(11);
  DctBlock block;
  for (float& s : block) s = static_cast<float>(noise.byte()) - 128.0f;
  DctBlock out;
  forward_dct(block, out);
  const double pi = std::numbers::pi;
  for (size_t v = 0; v < 8; ++v) {
    for (size_t u = 0; u < 8; ++u) {
      double sum = 0;
      for (size_t x = 0; x < 8; ++x) {
        for (size_t y = 0; y < 8; ++y) {
          // x is the block's first index, the same layout reference_dct reads.
          sum += block[x * 8 + y] * std::cos((2.0 * x + 1) * u * pi / 16) * std::cos((2.0 * y + 1) * v * pi / 16);
        }
      }
      const double cu = u == 0 ? 1 / std::numbers::sqrt2 : 1.0;
      const double cv = v == 0 ? 1 / std::numbers::sqrt2 : 1.0;
      // The definition ¼ · C(u) · C(v) · sum, with C = 1/√2 at frequency 0.
      const double f = 0.25 * cu * cv * sum;
      EXPECT_NEAR(out[v * 8 + u], f * 8 * kAanScale[u] * kAanScale[v], 0.01) << u << "," << v;
    }
  }
}

}  // namespace
}  // namespace velumora::exporting
