/*
 * Parses a matrix/TRC ICC profile into three tone curves and a colorant matrix, and evaluates
 * those curves. parse_icc_profile checks the header and refuses LUT-based profiles. It then uses
 * find_icc_tag to locate each tag, read_xyz_tag for the three matrix columns and parse_trc_tag for
 * the three curves. Lengths are checked before the reads, so a short or truncated profile gives
 * none. eval_curve maps encoded values to linear light for whichever curve kind was parsed.
 */
#include "photos/decode/icc_profile.h"

#include <algorithm>
#include <cmath>

#include "base/byte_order.h"

namespace velumora::photos::decode {
namespace {

// ICC.1 §7.2 header: 128 bytes, then the tag count and 12-byte tag entries.
constexpr size_t kTagCountOffset = 128;
// The tag count is a 4-byte value at 128, so the table starts at 132 and entry i starts at 132 +
// 12 i.
constexpr size_t kTagTableOffset = 132;
constexpr size_t kTagEntryBytes = 12;
// Caps the loop whatever count the profile claims.
constexpr uint32_t kMaxTagsExamined = 200;
constexpr size_t kColourSpaceOffset = 16;
constexpr size_t kConnectionSpaceOffset = 20;
constexpr size_t kSignatureOffset = 36;
// Bytes a parametric tag needs for types 0..4 (g; g a b; + c; + d; + e f).
constexpr std::array<size_t, 5> kParametricBytes = {16, 24, 28, 32, 40};

// ICC.1 §4.6 s15Fixed16Number.
double s15_fixed16(std::span<const uint8_t> bytes, size_t at) {
  // Signed 16.16 fixed point: 0x00010000 reads as 1.0 and 0xFFFF0000 reads as -1.0.
  return static_cast<double>(static_cast<int32_t>(be32_at(bytes, at))) / 65536.0;
}
bool has_signature(std::span<const uint8_t> bytes, size_t at, std::string_view signature) {
  // The check is written as a subtraction so that at + 4 cannot overflow. Callers always pass
  // four-character signatures.
  if (at > bytes.size() || bytes.size() - at < 4) return false;
  for (size_t i = 0; i < 4; ++i) {
    if (bytes[at + i] != static_cast<uint8_t>(signature[i])) return false;
  }
  return true;
}

// power is 0 when a x + b is not positive, so pow never sees a negative base. With a = 0 the
// threshold test is false, so type 1 gives 0 and type 2 gives c.
double eval_parametric(const ParametricCurve& p, double x) {
  const double t = p.a * x + p.b;
  const double power = t > 0 ? std::pow(t, p.g) : 0.0;
  const bool above_threshold = p.a != 0 && x >= -p.b / p.a;
  switch (p.type) {
    case 0:
      return x > 0 ? std::pow(x, p.g) : 0.0;
    case 1:
      return above_threshold ? power : 0.0;
    case 2:
      return above_threshold ? power + p.c : p.c;
    case 3:
      return x >= p.d ? power : p.c * x;
    // This branch is type 4; parse_trc_tag refuses any type above 4.
    default:
      return x >= p.d ? power + p.e : p.c * x + p.f;
  }
}

}  // namespace

std::optional<std::span<const uint8_t>> find_icc_tag(std::span<const uint8_t> profile, std::string_view signature) {
  // A profile shorter than 132 bytes cannot hold the tag count.
  if (profile.size() < kTagTableOffset) return std::nullopt;
  const uint32_t count = std::min(be32_at(profile, kTagCountOffset), kMaxTagsExamined);
  for (uint32_t i = 0; i < count; ++i) {
    const size_t entry = kTagTableOffset + kTagEntryBytes * i;
    // An entry whose signature would run past the end stops the search. An entry that matched but
    // is cut short gives none.
    if (entry + 4 > profile.size()) break;
    if (!has_signature(profile, entry, signature)) continue;
    if (entry + kTagEntryBytes > profile.size()) return std::nullopt;
    // The values are widened to 64 bits so offset + size cannot wrap. For example, offset
    // 0xFFFFFFF0 with size 0x20 is caught instead of reading as 0x10.
    const uint64_t offset = be32_at(profile, entry + 4);
    const uint64_t size = be32_at(profile, entry + 8);
    if (offset + size > profile.size()) return std::nullopt;
    return profile.subspan(offset, size);
  }
  return std::nullopt;
}

std::optional<std::array<double, 3>> read_xyz_tag(std::span<const uint8_t> profile, std::string_view signature) {
  const auto tag = find_icc_tag(profile, signature);
  // An XYZType tag needs 20 bytes: the signature, 4 reserved bytes, then X, Y and Z at 8, 12 and
  // 16.
  if (!tag || tag->size() < 20 || !has_signature(*tag, 0, "XYZ ")) return std::nullopt;
  return std::array<double, 3>{s15_fixed16(*tag, 8), s15_fixed16(*tag, 12), s15_fixed16(*tag, 16)};
}

std::optional<std::vector<double>> read_curve_table(std::span<const uint8_t> tag, uint32_t count) {
  // Dividing the remaining bytes by 2 avoids overflow in 12 + 2 count. Entries are 16-bit, and
  // 0xFFFF reads as 1.0.
  if (tag.size() < 12 || (tag.size() - 12) / 2 < count) return std::nullopt;
  std::vector<double> values(count);
  for (uint32_t i = 0; i < count; ++i) values[i] = be16_at(tag, 12 + 2 * size_t{i}) / 65535.0;
  return values;
}

std::optional<Curve> parse_trc_tag(std::span<const uint8_t> tag) {
  if (tag.size() <= 3) return std::nullopt;
  if (has_signature(tag, 0, "curv")) {
    if (tag.size() < 12) return std::nullopt;
    const uint32_t count = be32_at(tag, 8);
    // No entries means the identity curve. One entry is a u8Fixed8 gamma, so 0x0233 = 563 gives
    // 563/256.
    if (count == 0) return GammaCurve{1.0};
    if (count == 1) {
      if (tag.size() < 14) return std::nullopt;
      return GammaCurve{be16_at(tag, 12) / 256.0};
    }
    // Count is at least 2 here, which the interpolation in eval_curve needs.
    auto values = read_curve_table(tag, count);
    if (!values) return std::nullopt;
    return TableCurve{std::move(*values)};
  }
  if (has_signature(tag, 0, "para")) {
    // The tag needs 10 bytes to hold the 16-bit type at offset 8.
    if (tag.size() < 10) return std::nullopt;
    ParametricCurve curve;
    curve.type = be16_at(tag, 8);
    if (curve.type >= kParametricBytes.size() || tag.size() < kParametricBytes[curve.type]) return std::nullopt;
    double* const fields[] = {&curve.g, &curve.a, &curve.b, &curve.c, &curve.d, &curve.e, &curve.f};
    // After the 12 header bytes come 4 bytes per parameter, filled in the order g, a, b, c, d, e,
    // f. Type 3 (32 bytes) sets five, g to d, and leaves e and f at 0.
    const size_t used = (kParametricBytes[curve.type] - 12) / 4;
    for (size_t i = 0; i < used; ++i) *fields[i] = s15_fixed16(tag, 12 + 4 * i);
    return curve;
  }
  return std::nullopt;
}

std::optional<IccProfile> parse_icc_profile(std::span<const uint8_t> profile) {
  // The header must carry 'acsp' at 36, RGB data at 16 and an XYZ connection space at 20.
  if (profile.size() <= 131 || !has_signature(profile, kSignatureOffset, "acsp") ||
      !has_signature(profile, kColourSpaceOffset, "RGB ") || !has_signature(profile, kConnectionSpaceOffset, "XYZ ")) {
    return std::nullopt;
  }
  // A LUT tag found in the profile refuses it, even when matrix and curve tags are also present.
  if (find_icc_tag(profile, "A2B0") || find_icc_tag(profile, "A2B1")) return std::nullopt;
  IccProfile result;
  constexpr std::string_view kColumns[] = {"rXYZ", "gXYZ", "bXYZ"};
  for (size_t column = 0; column < 3; ++column) {
    const auto xyz = read_xyz_tag(profile, kColumns[column]);
    if (!xyz) return std::nullopt;
    // Each colorant's XYZ values become one column: rXYZ fills column 0 across rows X, Y and Z.
    for (size_t row = 0; row < 3; ++row) result.matrix[row][column] = (*xyz)[row];
  }
  constexpr std::string_view kCurves[] = {"rTRC", "gTRC", "bTRC"};
  for (size_t channel = 0; channel < 3; ++channel) {
    const auto tag = find_icc_tag(profile, kCurves[channel]);
    if (!tag) return std::nullopt;
    auto curve = parse_trc_tag(*tag);
    if (!curve) return std::nullopt;
    result.curves[channel] = std::move(*curve);
  }
  return result;
}

double eval_curve(const Curve& curve, double x) {
  x = std::clamp(x, 0.0, 1.0);
  double y = 0.0;
  if (std::holds_alternative<SrgbCurve>(curve)) {
    y = x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  } else if (const auto* gamma = std::get_if<GammaCurve>(&curve)) {
    y = std::pow(x, gamma->gamma);
  } else if (const auto* table = std::get_if<TableCurve>(&curve)) {
    const auto& v = table->values;
    // Interpolates linearly between neighbouring samples. The index is capped at the last segment,
    // so x = 1 lands on the final sample. With 5 samples, x = 0.6 gives p = 2.4 and v[2] + 0.4
    // (v[3] - v[2]); x = 1 gives p = 4, i = 3 and then v[4].
    const double p = x * static_cast<double>(v.size() - 1);
    const size_t i = std::min(static_cast<size_t>(std::floor(p)), v.size() - 2);
    y = v[i] + (p - static_cast<double>(i)) * (v[i + 1] - v[i]);
  } else {
    y = eval_parametric(std::get<ParametricCurve>(curve), x);
  }
  if (!std::isfinite(y)) return 0.0;
  return std::clamp(y, 0.0, 1.0);
}

}  // namespace velumora::photos::decode
