// The forward DCT of the JPEG band encoder and the divisors that quantise
// its output: the Arai-Agui-Nakajima factorisation in floating point, whose
// output stays scaled by 8 · s[u] · s[v]; the divisors fold that scale back
// out. Pure functions, safe on any thread. Their exact arithmetic
// (precision, order of the passes, grouping) is part of the output bytes:
// build with -ffp-contract=off and never with fast-math.
#pragma once

#include <array>
#include <cstdint>

#include "export/jpeg/lanes.h"
#include "export/jpeg/tables.h"

namespace velumora::exporting {

// AAN scale factors s[k], approximating √2 · cos(kπ/16) (s[0] = 1). These
// decimals, not exact cosines, are what the divisors are made of.
inline constexpr std::array<double, 8> kAanScale = {1.0,       1.387039845, 1.306562965, 1.175875602,
                                                    1.0,       0.785694958, 0.5411961,   0.275899379};

// Quantisation steps 1 to 255 in natural order (8r + c), not DQT zig-zag.
using QuantTable = std::array<uint8_t, kBlockSize>;
// Per coefficient, 1 / (q · s[r] · s[c] · 8) in natural order.
using DivisorTable = std::array<float, kBlockSize>;
// A block of samples stored column by column: element 8x + y is column x,
// row y. The same type holds coefficients in natural order (8v + u).
using DctBlock = std::array<float, kBlockSize>;

// divisor[8r + c] = 1 / (((q · s[r]) · s[c]) · 8), in double, rounded once
// to single precision.
DivisorTable jpeg_divisors(const QuantTable& quant);

namespace fdct_detail {

// Rotation constants of the AAN odd part, as decimals (not exact cosines).
constexpr double kC4 = 0.707106781;
constexpr double kC6 = 0.382683433;
constexpr double kC2MinusC6 = 0.5411961;
constexpr double kC2PlusC6 = 1.306562965;

// The AAN one-dimensional forward transform of eight vectors at once:
// d[k] holds input k of eight independent transforms, o[k] their output k.
inline void transform_lanes(const DoubleLanes (&d)[8], DoubleLanes (&o)[8]) {
  const DoubleLanes tmp0 = d[0] + d[7];
  const DoubleLanes tmp7 = d[0] - d[7];
  const DoubleLanes tmp1 = d[1] + d[6];
  const DoubleLanes tmp6 = d[1] - d[6];
  const DoubleLanes tmp2 = d[2] + d[5];
  const DoubleLanes tmp5 = d[2] - d[5];
  const DoubleLanes tmp3 = d[3] + d[4];
  const DoubleLanes tmp4 = d[3] - d[4];

  // Even part.
  const DoubleLanes tmp10 = tmp0 + tmp3;
  const DoubleLanes tmp13 = tmp0 - tmp3;
  const DoubleLanes tmp11 = tmp1 + tmp2;
  const DoubleLanes tmp12 = tmp1 - tmp2;
  o[0] = tmp10 + tmp11;
  o[4] = tmp10 - tmp11;
  const DoubleLanes z1 = (tmp12 + tmp13) * kC4;
  o[2] = tmp13 + z1;
  o[6] = tmp13 - z1;

  // Odd part.
  const DoubleLanes odd10 = tmp4 + tmp5;
  const DoubleLanes odd11 = tmp5 + tmp6;
  const DoubleLanes odd12 = tmp6 + tmp7;
  const DoubleLanes z5 = (odd10 - odd12) * kC6;
  const DoubleLanes z2 = kC2MinusC6 * odd10 + z5;
  const DoubleLanes z4 = kC2PlusC6 * odd12 + z5;
  const DoubleLanes z3 = odd11 * kC4;
  const DoubleLanes z11 = tmp7 + z3;
  const DoubleLanes z13 = tmp7 - z3;
  o[5] = z13 + z2;
  o[3] = z13 - z2;
  o[1] = z11 + z4;
  o[7] = z11 - z4;
}

}  // namespace fdct_detail

// The AAN float forward DCT (T.81 A.3.3 up to the folded scale): rows, then
// columns, every pass in double and each of its results rounded to single
// precision. Coefficient 8v + u equals F(u, v) · 8 · s[u] · s[v], up to
// rounding. Inline so that each vector path of the band encoder compiles
// it for its own target; kIsa other than kPortable (only inside a function
// that targets it) moves the data between the passes with AVX2 shuffles,
// which gives the same values.
//
// In lanes: columns[k] holds column k of the block (rows 0 to 7), each
// value already of single precision; rows[v] gets coefficients 8v to
// 8v + 7, each rounded to single precision.
template <LaneIsa kIsa>
inline void forward_dct_columns(const DoubleLanes (&columns)[8], DoubleLanes (&rows)[8]) {
  DoubleLanes in[8];
  // Rows: transform y takes the samples of row y, left to right: input k
  // of all eight rows is column k.
  fdct_detail::transform_lanes(columns, rows);
  // Columns: transform u takes output u of rows 0 to 7, each rounded to
  // single precision. The row pass left output u of every row in rows[u];
  // the columns want input k (row k) of every column together: a transpose.
  if constexpr (kIsa != LaneIsa::kPortable) {
    FloatLanes narrowed[8];  // [u] lanes y
    FloatLanes transposed[8];  // [k] lanes u
    for (size_t u = 0; u < 8; ++u) narrowed[u] = __builtin_convertvector(rows[u], FloatLanes);
    transpose_avx2(narrowed, transposed);
    for (size_t k = 0; k < 8; ++k) widen<kIsa>(transposed[k], in[k]);
  } else {
    float narrowed[8][8];  // [u][y]
    for (size_t u = 0; u < 8; ++u) store_narrowed(rows[u], narrowed[u]);
    for (size_t k = 0; k < 8; ++k) {
      const FloatLanes column_inputs = {narrowed[0][k], narrowed[1][k], narrowed[2][k], narrowed[3][k],
                                        narrowed[4][k], narrowed[5][k], narrowed[6][k], narrowed[7][k]};
      in[k] = __builtin_convertvector(column_inputs, DoubleLanes);
    }
  }
  fdct_detail::transform_lanes(in, rows);
  for (size_t v = 0; v < 8; ++v) round_to_float<kIsa>(rows[v]);
}

// The same on a block in memory, stored column by column.
template <LaneIsa kIsa>
inline void forward_dct_lanes(const DctBlock& block, DctBlock& coefficients) {
  DoubleLanes columns[8];
  DoubleLanes rows[8];
  for (size_t k = 0; k < 8; ++k) load_widened(&block[k * 8], columns[k]);
  forward_dct_columns<kIsa>(columns, rows);
  for (size_t v = 0; v < 8; ++v) store_narrowed(rows[v], &coefficients[v * 8]);
}

inline void forward_dct(const DctBlock& block, DctBlock& coefficients) {
  forward_dct_lanes<LaneIsa::kPortable>(block, coefficients);
}

}  // namespace velumora::exporting
