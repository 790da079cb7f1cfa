#include "export/jpeg/fdct.h"

#include <cfloat>

namespace velumora::exporting {
namespace {

// Double arithmetic must round to double at every step, as the transform's
// results are specified to the last bit.
static_assert(FLT_EVAL_METHOD == 0, "intermediate results must not carry extra precision");

// Rotation constants of the AAN odd part, as decimals (not exact cosines).
constexpr double kC4 = 0.707106781;
constexpr double kC6 = 0.382683433;
constexpr double kC2MinusC6 = 0.5411961;
constexpr double kC2PlusC6 = 1.306562965;

constexpr size_t kLanes = 8;
// Eight independent one-dimensional transforms side by side: value[k][lane]
// is input or output k of transform `lane`. The lane index is innermost so
// that the compiler can run several lanes per vector register.
using Lanes = double[8][kLanes];

// The AAN one-dimensional forward transform of every lane.
void transform_lanes(const Lanes& d, Lanes& o) {
  for (size_t j = 0; j < kLanes; ++j) {
    const double tmp0 = d[0][j] + d[7][j];
    const double tmp7 = d[0][j] - d[7][j];
    const double tmp1 = d[1][j] + d[6][j];
    const double tmp6 = d[1][j] - d[6][j];
    const double tmp2 = d[2][j] + d[5][j];
    const double tmp5 = d[2][j] - d[5][j];
    const double tmp3 = d[3][j] + d[4][j];
    const double tmp4 = d[3][j] - d[4][j];

    // Even part.
    const double tmp10 = tmp0 + tmp3;
    const double tmp13 = tmp0 - tmp3;
    const double tmp11 = tmp1 + tmp2;
    const double tmp12 = tmp1 - tmp2;
    o[0][j] = tmp10 + tmp11;
    o[4][j] = tmp10 - tmp11;
    const double z1 = (tmp12 + tmp13) * kC4;
    o[2][j] = tmp13 + z1;
    o[6][j] = tmp13 - z1;

    // Odd part.
    const double odd10 = tmp4 + tmp5;
    const double odd11 = tmp5 + tmp6;
    const double odd12 = tmp6 + tmp7;
    const double z5 = (odd10 - odd12) * kC6;
    const double z2 = kC2MinusC6 * odd10 + z5;
    const double z4 = kC2PlusC6 * odd12 + z5;
    const double z3 = odd11 * kC4;
    const double z11 = tmp7 + z3;
    const double z13 = tmp7 - z3;
    o[5][j] = z13 + z2;
    o[3][j] = z13 - z2;
    o[1][j] = z11 + z4;
    o[7][j] = z11 - z4;
  }
}

}  // namespace

DivisorTable jpeg_divisors(const QuantTable& quant) {
  DivisorTable divisors{};
  for (size_t r = 0; r < 8; ++r) {
    for (size_t c = 0; c < 8; ++c) {
      const size_t i = r * 8 + c;
      divisors[i] = static_cast<float>(1.0 / (((quant[i] * kAanScale[r]) * kAanScale[c]) * 8.0));
    }
  }
  return divisors;
}

void forward_dct(const DctBlock& block, DctBlock& coefficients) {
  Lanes in;
  Lanes out;
  // Rows: transform y takes the samples of row y, left to right. Stored
  // column by column, input k of every row is column k, one contiguous run.
  for (size_t k = 0; k < 8; ++k) {
    for (size_t y = 0; y < kLanes; ++y) in[k][y] = block[k * 8 + y];
  }
  transform_lanes(in, out);
  // Columns: transform u takes the row pass's output u of rows 0 to 7. The
  // row pass left them in out[u][y], so this is a transpose, rounding each
  // value to single precision on the way.
  for (size_t u = 0; u < 8; ++u) {
    for (size_t y = 0; y < kLanes; ++y) in[y][u] = static_cast<double>(static_cast<float>(out[u][y]));
  }
  transform_lanes(in, out);
  for (size_t v = 0; v < 8; ++v) {
    for (size_t u = 0; u < kLanes; ++u) coefficients[v * 8 + u] = static_cast<float>(out[v][u]);
  }
}

}  // namespace velumora::exporting
