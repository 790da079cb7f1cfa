// Baseline JPEG files put together the way the web application does it
// around the export writer's bands (T.81 Annex B): the header from SOI to
// the end of SOS as one piece, the bands, then EOI; and their decoding
// through libjpeg, an independent decoder.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace velumora::test {

// SOI, DQT (the quality's two tables in zig-zag order), SOF0 with three
// 1 × 1 components, the four DHT tables of Annex K.3, DRI of one MCU row,
// SOS.
std::string jpeg_header(uint32_t width, uint32_t height, double quality);

// The header, the bands in order, EOI.
std::string assemble_jpeg(uint32_t width, uint32_t height, double quality,
                          const std::vector<std::vector<uint8_t>>& bands);

struct JpegDecoded {
  bool ok = false;  // false when libjpeg gave up with an error
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel
  int warnings = 0;          // libjpeg warnings (corrupt data, lost restarts, ...)
  std::string first_warning;
};

JpegDecoded decode_jpeg(std::span<const uint8_t> file);

// Peak signal-to-noise ratio of `b` against `a` over all 8-bit samples.
double psnr(std::span<const uint8_t> a, std::span<const uint8_t> b);

}  // namespace velumora::test
