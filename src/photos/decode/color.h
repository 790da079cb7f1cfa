// Colour management of previews: the source space of an RGB image (its ICC
// profile, or the space assumed for an untagged file) converted into sRGB
// or Display P3, in place, on the shared pool. The output transfer curve is
// always the sRGB curve. The bytes produced follow from exact arithmetic
// rules (f64 set-up, f32 per pixel, nothing fused: this code is built with
// -ffp-contract=off and never with fast-math), so equal inputs give equal
// bytes on every run and with any pool size.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "photos/decode/icc_profile.h"
#include "pool/thread_pool.h"

namespace velumora::photos::decode {

// The one-byte code of a colour space; the values are the query's codes.
enum class ColorSpace : uint8_t {
  kSrgb = 0,
  kAdobeRgb = 1,
  kDisplayP3 = 2,
};

// "srgb", "adobe-rgb", "display-p3" (exact, case-sensitive); none otherwise.
std::optional<ColorSpace> color_space_named(std::string_view name);

// Linear RGB of `space` (D65 primaries) to XYZ relative to D50 through the
// Bradford adaptation; rows X, Y, Z.
Matrix3 rgb_to_xyz_matrix(ColorSpace space);

// The profile assumed for an RGB JPEG without a usable one: sRGB curves, or
// gamma 563/256 for Adobe RGB, with the space's matrix.
IccProfile untagged_profile(ColorSpace space);

struct ColorTransform {
  uint32_t kind = 0;  // 0: no conversion; 1: convert
  std::array<std::array<float, 256>, 3> input{};  // linear light per 8-bit code, R, G, B
  std::array<std::array<float, 3>, 3> matrix{};   // row i gives output channel i
};

// Kind 0 when the profile is close enough to the output space (matrix
// entries within 0.01, curves within 0.004 of sRGB at 52 points) or the
// output matrix cannot be inverted; kind 1 otherwise.
ColorTransform build_color_transform(const IccProfile& profile, ColorSpace out);

// Pixels per chunk of the parallel conversion.
inline constexpr size_t kColorChunkPixels = 8192;

// Converts whole RGB pixels (3 bytes each) in place through a kind-1
// transform, in chunks on `pool`; the calling thread waits. Must not be
// called from a worker of `pool`.
void apply_color_transform(pool::ThreadPool& pool, const ColorTransform& transform, std::span<uint8_t> rgb);

// The shared sRGB encode table, indexed by round(sqrt(linear) * 65536):
// 65537 entries, built once per process on first use.
const std::array<uint8_t, 65537>& srgb_encode_table();

// One chunk of apply_color_transform: every whole pixel of `chunk`.
void color_rows_kernel(std::span<uint8_t> chunk, const ColorTransform& transform,
                       const std::array<uint8_t, 65537>& encode);

}  // namespace velumora::photos::decode
