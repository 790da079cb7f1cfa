// The page the export benchmarks work on: 6000 × 4000 pixels that look
// enough like a photograph for both entropy coders to see real work, and
// the colour table they convert it with.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "export/color_table.h"

namespace velumora::bench {

inline constexpr size_t kPageWidth = 6000;
inline constexpr size_t kPageHeight = 4000;
inline constexpr size_t kPagePixels = kPageWidth * kPageHeight;

// Smooth gradients, soft texture, hard edges and a little noise, as RGB.
inline std::vector<uint8_t> make_page_rgb() {
  std::vector<double> wave_x(kPageWidth);
  std::vector<double> wave_y(kPageHeight);
  for (size_t x = 0; x < kPageWidth; ++x) wave_x[x] = 30.0 * std::sin(static_cast<double>(x) * 0.013);
  for (size_t y = 0; y < kPageHeight; ++y) wave_y[y] = 25.0 * std::sin(static_cast<double>(y) * 0.021);
  std::vector<uint8_t> rgb(kPagePixels * 3);
  uint64_t state = 0x2545F4914F6CDD1Dull;
  for (size_t y = 0; y < kPageHeight; ++y) {
    for (size_t x = 0; x < kPageWidth; ++x) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      const double noise = static_cast<double>(state >> 61) - 3.5;
      const bool block = (x / 700 + y / 500) % 5 == 0;
      const double base[3] = {60.0 + 120.0 * static_cast<double>(x) / kPageWidth + wave_x[x],
                              50.0 + 130.0 * static_cast<double>(y) / kPageHeight + wave_y[y],
                              block ? 220.0 : 90.0 + wave_x[x] - wave_y[y]};
      for (size_t k = 0; k < 3; ++k) {
        rgb[(y * kPageWidth + x) * 3 + k] = static_cast<uint8_t>(std::clamp(base[k] + noise, 0.0, 255.0));
      }
    }
  }
  return rgb;
}

// The same pixels as RGBA, opaque: a band's body.
inline std::string rgba_of(const std::vector<uint8_t>& rgb) {
  const size_t pixels = rgb.size() / 3;
  std::string rgba(pixels * 4, static_cast<char>(255));
  for (size_t i = 0; i < pixels; ++i) std::memcpy(&rgba[i * 4], &rgb[i * 3], 3);
  return rgba;
}

// The body of the op "color" for U8 input and 8-bit output: a gamma-like
// decode, a mild matrix, an encode table back to 8 bits.
inline std::string make_color_body() {
  const double matrix[9] = {0.82, 0.15, 0.03, 0.04, 0.93, 0.03, 0.01, 0.07, 0.92};
  std::string body(reinterpret_cast<const char*>(matrix), sizeof matrix);
  for (size_t i = 0; i < 256; ++i) {
    const double value = std::pow(static_cast<double>(i) / 255.0, 2.2);
    body.append(reinterpret_cast<const char*>(&value), sizeof value);
  }
  for (size_t i = 0; i < exporting::kEncodeEntries; ++i) {
    const double linear = std::pow(static_cast<double>(i) / 65536.0, 2.0);
    body.push_back(static_cast<char>(std::lround(255.0 * std::pow(linear, 1 / 2.2))));
  }
  return body;
}

}  // namespace velumora::bench
