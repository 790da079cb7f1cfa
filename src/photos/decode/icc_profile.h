// Reading the source colour space of an RGB JPEG from its ICC profile:
// matrix/TRC profiles only (ICC.1:2010 §8.3.3 three-component matrix-based
// input profiles); LUT-based ones (A2B0, A2B1) are refused. Pure functions,
// safe on any thread. A refused profile makes the preview unsupported.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

namespace velumora::photos::decode {

// A tone curve, encoded value 0..1 to linear light 0..1.
struct SrgbCurve {};
struct GammaCurve {
  double gamma = 1.0;
};
struct TableCurve {
  std::vector<double> values;  // n >= 2 samples at equal steps over 0..1
};
// ICC.1 §10.18 parametric curve: type 0..4; parameters the type does not use are 0.
struct ParametricCurve {
  uint16_t type = 0;
  double g = 0, a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
};
using Curve = std::variant<SrgbCurve, GammaCurve, TableCurve, ParametricCurve>;

using Matrix3 = std::array<std::array<double, 3>, 3>;  // [row][column]

// Three curves and the matrix from linear R, G, B to XYZ (D50 connection
// space): rows X, Y, Z; columns the red, green and blue colorants.
struct IccProfile {
  std::array<Curve, 3> curves;
  Matrix3 matrix{};
};

// The bytes of the tag with `signature` (ICC.1 §7.3 tag table; at most 200
// entries are examined, and only the first entry with the signature); none
// when it is absent or lies outside the profile.
std::optional<std::span<const uint8_t>> find_icc_tag(std::span<const uint8_t> profile, std::string_view signature);

// ICC.1 §10.31 XYZType: X, Y, Z of the tag.
std::optional<std::array<double, 3>> read_xyz_tag(std::span<const uint8_t> profile, std::string_view signature);

// ICC.1 §10.6 curveType and §10.18 parametricCurveType.
std::optional<Curve> parse_trc_tag(std::span<const uint8_t> tag);
std::optional<std::vector<double>> read_curve_table(std::span<const uint8_t> tag, uint32_t count);

// The profile of an RGB input with XYZ connection space, or none.
std::optional<IccProfile> parse_icc_profile(std::span<const uint8_t> profile);

// The curve at x (clamped to 0..1); the result is clamped to 0..1 and a
// non-finite one becomes 0.
double eval_curve(const Curve& curve, double x);

}  // namespace velumora::photos::decode
