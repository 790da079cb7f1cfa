#include "photos/decode/resize.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velumora::photos::decode {
namespace {

constexpr double kB = 1.0 / 3.0;
constexpr double kC = 1.0 / 3.0;
constexpr double kSupport = 2.0;

// Rows or columns handed to one pool item: enough to amortise the hand-off.
constexpr size_t kRowsPerItem = 16;

using Float4 = float __attribute__((vector_size(4 * sizeof(float))));

// round(v) clamped to 0..255: clamped first, so the truncation that rounds
// is never applied to a negative value.
uint8_t to_byte(float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f) + 0.5f); }

// One source-width row of floats: the vertical filter of output row `y`
// (or the source row itself when the height does not change). The
// accumulation runs along memory, so it vectorises.
void vertical_row(const uint8_t* in, size_t row_samples, const AxisWeights* vertical, size_t y, float* row) {
  if (vertical == nullptr) {
    const uint8_t* src = in + y * row_samples;
    for (size_t i = 0; i < row_samples; ++i) row[i] = static_cast<float>(src[i]);
    return;
  }
  const float* k = vertical->weights.data() + vertical->offset[y];
  const uint32_t taps = vertical->count[y];
  const uint8_t* src = in + size_t{vertical->first[y]} * row_samples;
  for (size_t i = 0; i < row_samples; ++i) row[i] = k[0] * static_cast<float>(src[i]);
  for (uint32_t t = 1; t < taps; ++t) {
    src += row_samples;
    const float weight = k[t];
    for (size_t i = 0; i < row_samples; ++i) row[i] += weight * static_cast<float>(src[i]);
  }
}

// One output row of bytes from a source-width float row: the horizontal
// filter (or rounding alone when the width does not change).
template <uint32_t Channels>
void horizontal_row(const float* row, uint32_t in_width, const AxisWeights* horizontal, uint32_t out_width,
                    uint8_t* out) {
  if (horizontal == nullptr) {
    for (size_t i = 0; i < size_t{in_width} * Channels; ++i) out[i] = to_byte(row[i]);
    return;
  }
  if constexpr (Channels == 3) {
    // R, G, B and one lane to spare side by side: lane by lane the same
    // products and sums as one channel at a time (the spare lane reads the
    // next pixel's red, or the row's padding, and is dropped).
    for (uint32_t x = 0; x < out_width; ++x) {
      const float* s = row + size_t{horizontal->first[x]} * 3;
      const float* k = horizontal->weights.data() + horizontal->offset[x];
      Float4 sum = {0, 0, 0, 0};
      for (uint32_t t = 0; t < horizontal->count[x]; ++t) {
        Float4 pixel;
        std::memcpy(&pixel, s + size_t{t} * 3, sizeof pixel);
        sum += k[t] * pixel;
      }
      uint8_t* o = out + size_t{x} * 3;
      o[0] = to_byte(sum[0]);
      o[1] = to_byte(sum[1]);
      o[2] = to_byte(sum[2]);
    }
  } else {
    for (uint32_t x = 0; x < out_width; ++x) {
      const float* s = row + horizontal->first[x];
      const float* k = horizontal->weights.data() + horizontal->offset[x];
      float sum = 0;
      for (uint32_t t = 0; t < horizontal->count[x]; ++t) sum += k[t] * s[t];
      out[x] = to_byte(sum);
    }
  }
}

}  // namespace

double mitchell(double x) {
  x = std::fabs(x);
  if (x < 1.0) {
    return ((12 - 9 * kB - 6 * kC) * x * x * x + (-18 + 12 * kB + 6 * kC) * x * x + (6 - 2 * kB)) / 6.0;
  }
  if (x < 2.0) {
    return ((-kB - 6 * kC) * x * x * x + (6 * kB + 30 * kC) * x * x + (-12 * kB - 48 * kC) * x + (8 * kB + 24 * kC)) /
           6.0;
  }
  return 0.0;
}

AxisWeights make_axis_weights(uint32_t in, uint32_t out) {
  AxisWeights w;
  w.first.resize(out);
  w.count.resize(out);
  w.offset.resize(out);
  const double scale = static_cast<double>(in) / out;
  const double stretch = std::max(scale, 1.0);
  const double support = kSupport * stretch;
  std::vector<double> taps;
  for (uint32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * scale;
    const auto lo = static_cast<int64_t>(std::max(std::floor(centre - support), 0.0));
    const auto hi = static_cast<int64_t>(std::min(std::ceil(centre + support), static_cast<double>(in)));
    taps.clear();
    double total = 0.0;
    int64_t first = -1;
    for (int64_t i = lo; i < hi; ++i) {
      const double weight = mitchell((static_cast<double>(i) + 0.5 - centre) / stretch);
      if (weight == 0.0 && taps.empty()) continue;
      if (first < 0) first = i;
      taps.push_back(weight);
      total += weight;
    }
    while (!taps.empty() && taps.back() == 0.0) taps.pop_back();
    if (taps.empty() || total == 0.0) {  // cannot happen for in, out >= 1; nearest sample as a guard
      first = std::min<int64_t>(static_cast<int64_t>(centre), in - 1);
      taps.assign(1, 1.0);
      total = 1.0;
    }
    w.first[o] = static_cast<uint32_t>(first);
    w.count[o] = static_cast<uint32_t>(taps.size());
    w.offset[o] = static_cast<uint32_t>(w.weights.size());
    for (const double t : taps) w.weights.push_back(static_cast<float>(t / total));
  }
  return w;
}

uint64_t resize_scratch_bytes(uint32_t width, uint32_t height, uint32_t target_width, uint32_t target_height,
                              uint32_t channels, size_t workers) {
  if (width == target_width && height == target_height) return 0;
  return (uint64_t{width} * channels + 1) * sizeof(float) * std::max<size_t>(workers, 1);
}

Result<Pixels> resize_pixels(pool::ThreadPool& pool, Pixels image, uint32_t target_width, uint32_t target_height) {
  if (image.channels != 1 && image.channels != 3) return fail("unsupported", "channels other than 1 or 3");
  if (image.bytes.size() != uint64_t{image.width} * image.height * image.channels) {
    return fail("unsupported", "the byte count does not match the image size");
  }
  if (image.width == target_width && image.height == target_height) return image;
  if (image.width == 0 || image.height == 0 || target_width == 0 || target_height == 0) {
    return fail("unsupported", "empty image");
  }
  const uint32_t channels = image.channels;
  const size_t row_samples = size_t{image.width} * channels;
  const AxisWeights vertical = make_axis_weights(image.height, target_height);
  const AxisWeights horizontal = make_axis_weights(image.width, target_width);
  const AxisWeights* v = image.height == target_height ? nullptr : &vertical;
  const AxisWeights* h = image.width == target_width ? nullptr : &horizontal;

  Pixels out;
  out.width = target_width;
  out.height = target_height;
  out.channels = channels;
  out.bytes = SampleBuffer<uint8_t>(size_t{target_width} * target_height * channels);
  const size_t out_row = size_t{target_width} * channels;
  const size_t items = std::max<size_t>(1, (size_t{target_height} + kRowsPerItem - 1) / kRowsPerItem);
  // Each output row: the vertical pass into one float row of the source's
  // width (the worker's own, kept warm in its cache), then the horizontal
  // pass from it into the output.
  pool.for_ranges(target_height, items, [&](size_t begin, size_t end) {
    thread_local std::vector<float> row;
    row.resize(row_samples + 1);  // one float of padding for the spare lane
    for (size_t y = begin; y < end; ++y) {
      vertical_row(image.bytes.data(), row_samples, v, y, row.data());
      uint8_t* dst = out.bytes.data() + y * out_row;
      if (channels == 3) {
        horizontal_row<3>(row.data(), image.width, h, target_width, dst);
      } else {
        horizontal_row<1>(row.data(), image.width, h, target_width, dst);
      }
    }
  });
  return out;
}

}  // namespace velumora::photos::decode
