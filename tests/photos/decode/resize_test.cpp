/*
 * Checks resize_pixels against an independent double-precision reference of the same separable
 * Mitchell-Netravali resample, allowing one step of difference. The other tests check that a flat
 * image stays flat, that an unchanged size hands back the same buffer, that a bad byte count or a
 * channel count of 2 is refused, and that make_axis_weights gives windows inside the input whose
 * weights sum to one.
 */
#include "photos/decode/resize.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace velumora::photos::decode {
namespace {

// The Mitchell-Netravali cubic written from its definition (B = C = 1/3),
// independently of the resampler's.
double reference_kernel(double x) {
  const double B = 1.0 / 3.0;
  const double C = 1.0 / 3.0;
  x = std::fabs(x);
  // With B = C = 1/3 this gives 8/9 at x = 0 and 1/18 at x = 1, and zero from 2 on.
  if (x < 1) return ((12 - 9 * B - 6 * C) * std::pow(x, 3) + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
  if (x < 2) return ((-B - 6 * C) * std::pow(x, 3) + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
  return 0;
}

// Weights of one axis in double: taps inside the image, renormalised; an
// axis that keeps its size is left alone.
std::vector<std::vector<std::pair<uint32_t, double>>> reference_axis(uint32_t in, uint32_t out) {
  std::vector<std::vector<std::pair<uint32_t, double>>> axis(out);
  const double scale = double(in) / out;
  const double stretch = std::max(1.0, scale);
  for (uint32_t o = 0; o < out; ++o) {
    if (in == out) {
      axis[o] = {{o, 1.0}};
      continue;
    }
    // Pixel centres sit at half steps, so output o and input i are compared at o + 0.5 and i + 0.5
    // in input units.
    const double centre = (o + 0.5) * scale;
    double total = 0;
    for (int64_t i = 0; i < int64_t(in); ++i) {
      const double w = reference_kernel((i + 0.5 - centre) / stretch);
      if (w != 0) {
        axis[o].push_back({uint32_t(i), w});
        total += w;
      }
    }
    for (auto& [i, w] : axis[o]) w /= total;
  }
  return axis;
}

// The separable resample in double, both passes before one rounding.
std::vector<uint8_t> reference_resize(const std::vector<uint8_t>& in, uint32_t w, uint32_t h, uint32_t channels,
                                      uint32_t tw, uint32_t th) {
  const auto horizontal = reference_axis(w, tw);
  const auto vertical = reference_axis(h, th);
  std::vector<double> between(size_t{tw} * h * channels);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < tw; ++x) {
      for (uint32_t c = 0; c < channels; ++c) {
        double sum = 0;
        for (const auto& [i, k] : horizontal[x]) sum += k * in[(size_t{y} * w + i) * channels + c];
        between[(size_t{y} * tw + x) * channels + c] = sum;
      }
    }
  }
  std::vector<uint8_t> out(size_t{tw} * th * channels);
  for (uint32_t y = 0; y < th; ++y) {
    for (uint32_t x = 0; x < tw; ++x) {
      for (uint32_t c = 0; c < channels; ++c) {
        double sum = 0;
        for (const auto& [i, k] : vertical[y]) sum += k * between[(size_t{i} * tw + x) * channels + c];
        out[(size_t{y} * tw + x) * channels + c] = uint8_t(std::clamp(std::floor(sum + 0.5), 0.0, 255.0));
      }
    }
  }
  return out;
}

Pixels image_of(const std::vector<uint8_t>& bytes, uint32_t w, uint32_t h, uint32_t channels) {
  Pixels p;
  p.width = w;
  p.height = h;
  p.channels = channels;
  // copy_of copies the vector's bytes into the image's own buffer.
  p.bytes = SampleBuffer<uint8_t>::copy_of(bytes);
  return p;
}

TEST(ResizePixels, WithinOneOfADoublePrecisionReference) {
  struct Case {
    uint32_t w, h, channels, tw, th;
  };
  const Case cases[] = {
      {64, 48, 3, 17, 13},  {64, 48, 3, 128, 96}, {64, 48, 1, 33, 90}, {50, 50, 3, 50, 21},
      {50, 50, 3, 7, 50},   {1, 9, 3, 2, 3},      {300, 7, 1, 41, 1},   {37, 29, 3, 73, 57},
  };
  pool::ThreadPool pool(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.channels << " to " << c.tw << "x" << c.th);
    std::vector<uint8_t> in(size_t{c.w} * c.h * c.channels);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t((i * 37 + (i / 11) * 101) % 256);  // hard edges ring
    const auto expected = reference_resize(in, c.w, c.h, c.channels, c.tw, c.th);
    auto resized = resize_pixels(pool, image_of(in, c.w, c.h, c.channels), c.tw, c.th);
    ASSERT_TRUE(resized);
    ASSERT_EQ(resized->width, c.tw);
    ASSERT_EQ(resized->height, c.th);
    ASSERT_EQ(resized->bytes.size(), expected.size());
    int worst = 0;
    for (size_t i = 0; i < expected.size(); ++i) worst = std::max(worst, std::abs(int{resized->bytes[i]} - int{expected[i]}));
    EXPECT_LE(worst, 1);
  }
}

TEST(ResizePixels, KeepsAFlatImageFlat) {
  pool::ThreadPool pool(2);
  // Since each output's weights sum to one, a constant 77 has to come back as exactly 77, both
  // when narrowing and when heightening.
  auto resized = resize_pixels(pool, image_of(std::vector<uint8_t>(40 * 30 * 3, 77), 40, 30, 3), 13, 71);
  ASSERT_TRUE(resized);
  EXPECT_TRUE(std::all_of(resized->bytes.begin(), resized->bytes.end(), [](uint8_t v) { return v == 77; }));
}

TEST(ResizePixels, SameSizeReturnsTheSameBytes) {
  pool::ThreadPool pool(2);
  Pixels image = image_of(std::vector<uint8_t>(12, 5), 2, 2, 3);
  const uint8_t* before = image.bytes.data();
  // Comparing data pointers shows the moved-in buffer is handed back rather than copied.
  auto resized = resize_pixels(pool, std::move(image), 2, 2);
  ASSERT_TRUE(resized);
  EXPECT_EQ(resized->bytes.data(), before);
}

TEST(ResizePixels, RefusesAByteCountThatDoesNotMatch) {
  pool::ThreadPool pool(2);
  // A 2 x 2 RGB image needs 12 bytes, so 11 and 13 are refused even at the same size. The third
  // image has the right count for two channels and is refused all the same.
  EXPECT_FALSE(resize_pixels(pool, image_of(std::vector<uint8_t>(11, 5), 2, 2, 3), 4, 4));
  EXPECT_FALSE(resize_pixels(pool, image_of(std::vector<uint8_t>(13, 5), 2, 2, 3), 2, 2));
  EXPECT_FALSE(resize_pixels(pool, image_of(std::vector<uint8_t>(8, 5), 2, 2, 2), 4, 4));
}

// Output o uses count[o] weights starting at weights[offset[o]], applied to the inputs from
// first[o] onwards. The window must end inside the input, including for 3 to 1 and 1 to 5.
TEST(MakeAxisWeights, WeightsSumToOne) {
  for (const auto& [in, out] : {std::pair{100u, 7u}, {7u, 100u}, {3u, 1u}, {1u, 5u}}) {
    const AxisWeights w = make_axis_weights(in, out);
    for (uint32_t o = 0; o < out; ++o) {
      double total = 0;
      for (uint32_t t = 0; t < w.count[o]; ++t) total += w.weights[w.offset[o] + t];
      EXPECT_NEAR(total, 1.0, 1e-6);
      EXPECT_LE(w.first[o] + w.count[o], in);
    }
  }
}

}  // namespace
}  // namespace velumora::photos::decode
