/*
 * Tests apply_orientation, which turns a decoded Pixels image and an Exif orientation into an
 * opaque RGBA image, and runs it on a pool. The 3 x 2 test image numbers its pixels in their
 * colour values, so pixel_numbers can read back where each output pixel came from. Orientations 5
 * to 8 swap width and height, and 0 and 9 are handled like 1.
 */
#include "photos/decode/orient.h"

#include <gtest/gtest.h>

#include <string>

namespace velumora::photos::decode {
namespace {

// A 3 x 2 image whose pixel p (row-major) holds R = 10 p, G = 10 p + 1, B = 10 p + 2:
//   0 1 2
//   3 4 5
Pixels three_by_two() {
  Pixels image;
  image.width = 3;
  image.height = 2;
  image.channels = 3;
  image.bytes = SampleBuffer<uint8_t>(18);
  for (size_t p = 0; p < 6; ++p) {
    // Pixel 5 holds 50, 51, 52, so every value fits in a byte and R / 10 recovers the pixel
    // number.
    for (size_t c = 0; c < 3; ++c) image.bytes[3 * p + c] = static_cast<uint8_t>(10 * p + c);
  }
  return image;
}

std::string text_of(const RgbaImage& image) { return std::string(image.rgba.begin(), image.rgba.end()); }

// The source pixel numbers of an RGBA output, row by row.
std::string pixel_numbers(const RgbaImage& image) {
  std::string out;
  for (uint32_t y = 0; y < image.height; ++y) {
    if (y > 0) out += '/';
    for (uint32_t x = 0; x < image.width; ++x) {
      const size_t at = (size_t{y} * image.width + x) * 4;
      const auto r = static_cast<uint8_t>(image.rgba[at]);
      EXPECT_EQ(static_cast<uint8_t>(image.rgba[at + 1]), r + 1);
      EXPECT_EQ(static_cast<uint8_t>(image.rgba[at + 2]), r + 2);
      EXPECT_EQ(static_cast<uint8_t>(image.rgba[at + 3]), 255);
      out += static_cast<char>('0' + r / 10);
    }
  }
  return out;
}

TEST(ApplyOrientation, AllEightOrientationsOfA3By2Image) {
  struct Case {
    uint8_t orientation;
    uint32_t width, height;
    const char* rows;
  };
  // With orientation 6, for example, the first output row is the source's left column read
  // bottom-up, "30", and the output becomes 2 wide and 3 high.
  const Case cases[] = {
      {1, 3, 2, "012/345"}, {2, 3, 2, "210/543"}, {3, 3, 2, "543/210"}, {4, 3, 2, "345/012"},
      {5, 2, 3, "03/14/25"}, {6, 2, 3, "30/41/52"}, {7, 2, 3, "52/41/30"}, {8, 2, 3, "25/14/03"},
      {0, 3, 2, "012/345"}, {9, 3, 2, "012/345"},
  };
  pool::ThreadPool pool(3);
  const Pixels image = three_by_two();
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.orientation));
    const RgbaImage out = apply_orientation(pool, image, c.orientation);
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    ASSERT_EQ(out.rgba.size(), size_t{c.width} * c.height * 4);
    EXPECT_EQ(pixel_numbers(out), c.rows);
  }
}

TEST(ApplyOrientation, GreyBecomesOpaqueRgb) {
  pool::ThreadPool pool(2);
  Pixels grey;
  grey.width = 1;
  grey.height = 3;
  grey.channels = 1;
  grey.bytes = SampleBuffer<uint8_t>(3);
  grey.bytes[0] = 0x40;
  grey.bytes[1] = 0x41;
  grey.bytes[2] = 0x42;
  // Grey samples are copied into R, G and B with alpha FF; orientation 4 flips vertically, so the
  // rows come out reversed.
  EXPECT_EQ(text_of(apply_orientation(pool, grey, 1)), std::string("\x40\x40\x40\xFF\x41\x41\x41\xFF\x42\x42\x42\xFF", 12));
  EXPECT_EQ(text_of(apply_orientation(pool, grey, 4)), std::string("\x42\x42\x42\xFF\x41\x41\x41\xFF\x40\x40\x40\xFF", 12));
}

}  // namespace
}  // namespace velumora::photos::decode
