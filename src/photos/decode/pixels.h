// The image buffer that the preview stages hand on: 8-bit samples, rows
// top-down without padding, 1 (grey) or 3 (R, G, B) channels a pixel.
#pragma once

#include <cstdint>

#include "base/sample_buffer.h"

namespace velumora::photos::decode {

struct Pixels {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t channels = 0;
  SampleBuffer<uint8_t> bytes;  // width * height * channels
};

}  // namespace velumora::photos::decode
