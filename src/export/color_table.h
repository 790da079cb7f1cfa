// A job's colour conversion as the web application sends it with the op
// "color": the decode table of the input codes, the 3×3 matrix and the
// square-root-scaled encode table. Built whole by one op, then immutable
// and shared read-only by the job and every band conversion that took it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace velumora::exporting {

// The pixel format of a job's bands: 4 bytes RGBA, or 4 × 16-bit
// little-endian half-float codes.
enum class ColorInput { kU8, kF16 };

inline constexpr size_t kEncodeEntries = 65537;
inline constexpr size_t kMatrixBytes = 9 * 8;

struct ColorTable {
  // Exactly one decode table is filled, as `input` says: 256 doubles for
  // kU8, 65,536 floats indexed by the whole 16-bit code for kF16.
  std::vector<double> decode_u8;
  std::vector<float> decode_f16;
  // Exactly one encode table of kEncodeEntries samples is filled, as
  // `bits` says.
  std::vector<uint8_t> encode8;
  std::vector<uint16_t> encode16;
  std::array<double, 9> matrix{};  // row-major: output k = (m[3k]·R + m[3k+1]·G) + m[3k+2]·B
  ColorInput input = ColorInput::kU8;
  uint8_t bits = 8;   // 8 or 16: width of `encode` and of converted samples
  bool same = false;  // identity: see the conversion rules
};

// The exact body length of the op "color" for this input and bits; 0 for
// bits other than 8 and 16.
size_t color_body_length(ColorInput input, unsigned bits);

// Copies the matrix, decode and encode tables out of `body` (little-endian,
// back to back). Fails (nothing to report but the failure) for bits other
// than 8 or 16 and for a body that is not exactly the required length.
std::optional<std::shared_ptr<const ColorTable>> parse_color_table(ColorInput input, unsigned bits, bool same,
                                                                   std::string_view body);

}  // namespace velumora::exporting
