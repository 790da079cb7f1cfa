#include "photos/decode/color.h"

#include <algorithm>
#include <cmath>

#include <immintrin.h>

namespace velumora::photos::decode {
namespace {

struct Chromaticity {
  double x;
  double y;
};
struct Primaries {
  Chromaticity red, green, blue;
};

// CIE xy of the primaries; all three spaces share the D65 white.
constexpr Primaries kSrgbPrimaries{{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
constexpr Primaries kAdobeRgbPrimaries{{0.64, 0.33}, {0.21, 0.71}, {0.15, 0.06}};
constexpr Primaries kDisplayP3Primaries{{0.68, 0.32}, {0.265, 0.69}, {0.15, 0.06}};
constexpr Chromaticity kD65{0.3127, 0.3290};

// Bradford adaptation from the D65 white above to the ICC D50 white
// (0.9642, 1, 0.8249), as built from the Bradford cone matrix
// ((0.8951, 0.2664, -0.1614), (-0.7502, 1.7135, 0.0367),
// (0.0389, -0.0685, 1.0296)). Kept as data so the matrices, and with them
// the converted bytes, never depend on how the product is rounded.
constexpr Matrix3 kBradfordD65ToD50 = {{
    {1.0478860032225505, 0.022918765174779525, -0.05021609531173302},
    {0.029581782498003504, 0.9904835184905488, -0.0170787077044827},
    {-0.009251880839208838, 0.015072607487031327, 0.7516781336176036},
}};

// Adobe RGB (1998) §4.3.1.2: 563/256, not 2.2.
constexpr double kAdobeRgbGamma = 563.0 / 256.0;

constexpr double kCloseMatrix = 0.01;
constexpr double kCloseCurve = 0.004;
constexpr double kSmallestDeterminant = 1e-12;

Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
  Matrix3 out{};
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 3; ++j) out[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j] + a[i][2] * b[2][j];
  }
  return out;
}

double determinant(const Matrix3& m) {
  return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
         m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
}

// Inverse by cofactors; none when the determinant is not finite or too small.
std::optional<Matrix3> invert(const Matrix3& m) {
  const double det = determinant(m);
  if (!std::isfinite(det) || std::fabs(det) < kSmallestDeterminant) return std::nullopt;
  Matrix3 inv{};
  inv[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  inv[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  inv[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return inv;
}

const Primaries& primaries_of(ColorSpace space) {
  switch (space) {
    case ColorSpace::kAdobeRgb:
      return kAdobeRgbPrimaries;
    case ColorSpace::kDisplayP3:
      return kDisplayP3Primaries;
    case ColorSpace::kSrgb:
      break;
  }
  return kSrgbPrimaries;
}

// IEC 61966-2-1 encoding, clamped to 0..1.
double srgb_encode(double v) {
  if (v <= 0) return 0.0;
  if (v >= 1) return 1.0;
  if (v <= 0.0031308) return 12.92 * v;
  return 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

bool matrices_close(const Matrix3& a, const Matrix3& b) {
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 3; ++j) {
      if (std::fabs(a[i][j] - b[i][j]) > kCloseMatrix) return false;
    }
  }
  return true;
}

// True when the curve re-encoded with sRGB stays within 0.004 of the
// identity at 0, 5/255, ..., 255/255.
bool curve_is_srgb(const Curve& curve) {
  for (int code = 0; code <= 255; code += 5) {
    const double x = code / 255.0;
    if (std::fabs(srgb_encode(eval_curve(curve, x)) - x) > kCloseCurve) return false;
  }
  return true;
}

std::array<uint8_t, 65537> make_srgb_encode_table() {
  std::array<uint8_t, 65537> table{};
  for (size_t i = 0; i < 65536; ++i) {
    const double root = static_cast<double>(i) / 65536.0;
    const double e = srgb_encode(root * root);
    table[i] = static_cast<uint8_t>(std::clamp(std::floor(255.0 * e + 0.5), 0.0, 255.0));
  }
  table[65536] = 255;
  return table;
}

}  // namespace

std::optional<ColorSpace> color_space_named(std::string_view name) {
  if (name == "srgb") return ColorSpace::kSrgb;
  if (name == "adobe-rgb") return ColorSpace::kAdobeRgb;
  if (name == "display-p3") return ColorSpace::kDisplayP3;
  return std::nullopt;
}

Matrix3 rgb_to_xyz_matrix(ColorSpace space) {
  const Primaries& p = primaries_of(space);
  const auto column = [](Chromaticity c) { return std::array<double, 3>{c.x / c.y, 1.0, (1.0 - c.x - c.y) / c.y}; };
  const std::array<double, 3> columns[] = {column(p.red), column(p.green), column(p.blue)};
  Matrix3 primaries{};
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 3; ++j) primaries[i][j] = columns[j][i];
  }
  const std::array<double, 3> white = column(kD65);
  // The three primaries of these spaces are never collinear.
  const Matrix3 inverse = *invert(primaries);
  std::array<double, 3> scale{};
  for (size_t i = 0; i < 3; ++i) scale[i] = inverse[i][0] * white[0] + inverse[i][1] * white[1] + inverse[i][2] * white[2];
  Matrix3 d65{};
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 3; ++j) d65[i][j] = primaries[i][j] * scale[j];
  }
  return multiply(kBradfordD65ToD50, d65);
}

IccProfile untagged_profile(ColorSpace space) {
  IccProfile profile;
  for (Curve& curve : profile.curves) {
    if (space == ColorSpace::kAdobeRgb) {
      curve = GammaCurve{kAdobeRgbGamma};
    } else {
      curve = SrgbCurve{};
    }
  }
  profile.matrix = rgb_to_xyz_matrix(space);
  return profile;
}

ColorTransform build_color_transform(const IccProfile& profile, ColorSpace out) {
  ColorTransform transform;
  const Matrix3 out_matrix = rgb_to_xyz_matrix(out);
  if (matrices_close(profile.matrix, out_matrix) &&
      std::all_of(profile.curves.begin(), profile.curves.end(), curve_is_srgb)) {
    return transform;
  }
  const auto inverse = invert(out_matrix);
  if (!inverse) return transform;
  for (size_t c = 0; c < 3; ++c) {
    for (size_t code = 0; code < 256; ++code) {
      transform.input[c][code] = static_cast<float>(eval_curve(profile.curves[c], static_cast<double>(code) / 255.0));
    }
  }
  const Matrix3 combined = multiply(*inverse, profile.matrix);
  for (size_t i = 0; i < 3; ++i) {
    for (size_t j = 0; j < 3; ++j) transform.matrix[i][j] = static_cast<float>(combined[i][j]);
  }
  transform.kind = 1;
  return transform;
}

const std::array<uint8_t, 65537>& srgb_encode_table() {
  static const std::array<uint8_t, 65537> table = make_srgb_encode_table();  // built once, under the static guard
  return table;
}

void color_rows_kernel(std::span<uint8_t> chunk, const ColorTransform& transform,
                       const std::array<uint8_t, 65537>& encode) {
  const auto& m = transform.matrix;
  const size_t pixels = chunk.size() / 3;
  uint8_t* p = chunk.data();
  // Blocks of kBlock pixels: the table lookups one by one, the matrix and
  // the square roots four pixels at a time in SSE2 lanes (the x86-64
  // baseline). Lane by lane each value is computed exactly as one pixel at
  // a time would compute it: IEEE single-precision products, sums in the
  // same order, correctly rounded square roots.
  constexpr size_t kBlock = 16;
  float linear[3][kBlock] = {};
  int32_t index[3][kBlock] = {};
  for (size_t first = 0; first < pixels; first += kBlock) {
    const size_t n = std::min(kBlock, pixels - first);
    uint8_t* block = p + first * 3;
    for (size_t i = 0; i < n; ++i) {
      linear[0][i] = transform.input[0][block[3 * i]];
      linear[1][i] = transform.input[1][block[3 * i + 1]];
      linear[2][i] = transform.input[2][block[3 * i + 2]];
    }
    for (size_t c = 0; c < 3; ++c) {
      const __m128 m0 = _mm_set1_ps(m[c][0]);
      const __m128 m1 = _mm_set1_ps(m[c][1]);
      const __m128 m2 = _mm_set1_ps(m[c][2]);
      for (size_t i = 0; i < kBlock; i += 4) {
        // ((m0 r + m1 g) + m2 b), each product rounded: the scalar order.
        __m128 v = _mm_add_ps(_mm_add_ps(_mm_mul_ps(m0, _mm_loadu_ps(&linear[0][i])),
                                         _mm_mul_ps(m1, _mm_loadu_ps(&linear[1][i]))),
                              _mm_mul_ps(m2, _mm_loadu_ps(&linear[2][i])));
        v = _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f));
        // floor by truncation: the value is never negative.
        const __m128 scaled = _mm_add_ps(_mm_mul_ps(_mm_sqrt_ps(v), _mm_set1_ps(65536.0f)), _mm_set1_ps(0.5f));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(&index[c][i]), _mm_cvttps_epi32(scaled));
      }
    }
    for (size_t i = 0; i < n; ++i) {
      block[3 * i] = encode[index[0][i]];
      block[3 * i + 1] = encode[index[1][i]];
      block[3 * i + 2] = encode[index[2][i]];
    }
  }
}

void apply_color_transform(pool::ThreadPool& pool, const ColorTransform& transform, std::span<uint8_t> rgb) {
  if (transform.kind != 1) return;
  const std::array<uint8_t, 65537>& encode = srgb_encode_table();
  constexpr size_t kChunkBytes = kColorChunkPixels * 3;
  const size_t whole = rgb.size() - rgb.size() % 3;
  const size_t chunks = (whole + kChunkBytes - 1) / kChunkBytes;
  pool.for_ranges(chunks, chunks, [&](size_t begin, size_t end) {
    for (size_t chunk = begin; chunk < end; ++chunk) {
      const size_t offset = chunk * kChunkBytes;
      color_rows_kernel(rgb.subspan(offset, std::min(kChunkBytes, whole - offset)), transform, encode);
    }
  });
}

}  // namespace velumora::photos::decode
