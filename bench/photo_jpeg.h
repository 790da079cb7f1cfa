// Photograph-like JPEG originals for the benchmarks, written by libjpeg at
// quality 90 (4:2:0), with an EXIF orientation and an ICC profile as a
// camera writes them. Header-only; the program that includes it links
// JPEG::JPEG. Single-threaded use.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace velumora::bench {

// RGB samples, rows top-down: smooth gradients, soft texture, hard edges
// and noise. Closer to a photograph than flat colour, so the entropy
// decoder sees real work.
inline std::vector<uint8_t> make_photo_pixels(uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgb(size_t{width} * height * 3);
  uint64_t state = 0x2545F4914F6CDD1Dull;
  for (uint32_t y = 0; y < height; ++y) {
    const double wy = 25.0 * std::sin(y * 0.021);
    for (uint32_t x = 0; x < width; ++x) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      const double noise = static_cast<double>(state >> 60) - 7.5;
      const double wx = 30.0 * std::sin(x * 0.013);
      const bool block = (x / 700 + y / 500) % 5 == 0;
      const double base[3] = {60.0 + 120.0 * x / width + wx, 50.0 + 130.0 * y / height + wy,
                              block ? 220.0 : 90.0 + wx - wy};
      for (size_t k = 0; k < 3; ++k) {
        rgb[(size_t{y} * width + x) * 3 + k] = static_cast<uint8_t>(std::clamp(base[k] + noise, 0.0, 255.0));
      }
    }
  }
  return rgb;
}

// An APP1 payload: "Exif\0\0", a little-endian TIFF header and one IFD
// entry, tag 274 (orientation) = `orientation`.
inline std::string exif_orientation_payload(uint8_t orientation) {
  const unsigned char bytes[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                 0x12, 1, 3, 0, 1, 0, 0, 0, orientation, 0, 0, 0, 0, 0, 0, 0};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

struct PhotoJpeg {
  uint32_t width = 0;
  uint32_t height = 0;
  bool progressive = false;
  uint8_t orientation = 1;  // written as an EXIF block
  std::string icc;          // written as APP2 chunks when not empty
};

// The JPEG file of `rgb` (width x height x 3 samples), quality 90.
inline std::string encode_photo_jpeg(const std::vector<uint8_t>& rgb, const PhotoJpeg& photo) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = photo.width;
  cinfo.image_height = photo.height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  if (photo.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  const std::string exif = exif_orientation_payload(photo.orientation);
  jpeg_write_marker(&cinfo, JPEG_APP0 + 1, reinterpret_cast<const JOCTET*>(exif.data()), exif.size());
  if (!photo.icc.empty()) {
    jpeg_write_icc_profile(&cinfo, reinterpret_cast<const JOCTET*>(photo.icc.data()), photo.icc.size());
  }
  while (cinfo.next_scanline < cinfo.image_height) {
    auto* row = const_cast<JSAMPROW>(rgb.data() + size_t{cinfo.next_scanline} * photo.width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::string out(reinterpret_cast<char*>(buffer), size);
  std::free(buffer);
  return out;
}

}  // namespace velumora::bench
