// Small JPEG files for the preview tests, written by libjpeg: grey, RGB or
// CMYK samples from a function of the pixel position, optionally
// progressive, with an ICC profile, an EXIF orientation or extra segments.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velumora::test {

struct JpegFixture {
  uint32_t width = 8;
  uint32_t height = 8;
  int components = 3;  // 1 grey, 3 RGB (stored as YCbCr), 4 CMYK
  int quality = 95;
  bool progressive = false;
  // Samples of pixel (x, y), `components` of them.
  std::function<std::vector<uint8_t>(uint32_t x, uint32_t y)> sample;
  std::optional<std::string> icc_profile;  // written as APP2 chunks by libjpeg
  std::optional<uint16_t> orientation;      // an APP1 "Exif" block holding tag 274
  bool big_endian_exif = false;
  std::vector<std::pair<uint8_t, std::string>> extra_segments;  // (marker, payload) after the others
};

std::string make_jpeg(const JpegFixture& fixture);

// An APP1 payload: "Exif\0\0" and a TIFF block whose 0th IFD holds the
// orientation tag with `value`.
std::string exif_payload(uint16_t value, bool big_endian);

// The samples of a decoded fixture as libjpeg gives them at full size
// (RGB or grey), for comparisons.
std::vector<uint8_t> decode_with_libjpeg(const std::string& jpeg, int scale_num = 8);

// A gradient with some texture, for fixtures whose content does not matter.
std::vector<uint8_t> test_pattern(uint32_t x, uint32_t y, int components);

std::string read_file_bytes(const std::string& path);

}  // namespace velumora::test
