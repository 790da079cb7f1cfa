#include "photos/decode/resize.h"

#include <algorithm>
#include <cmath>

namespace velumora::photos::decode {
namespace {

constexpr double kB = 1.0 / 3.0;
constexpr double kC = 1.0 / 3.0;
constexpr double kSupport = 2.0;

// Rows or columns handed to one pool item: enough to amortise the hand-off.
constexpr size_t kRowsPerItem = 16;

uint8_t to_byte(float v) {
  const float rounded = std::floor(v + 0.5f);
  return static_cast<uint8_t>(std::clamp(rounded, 0.0f, 255.0f));
}

template <uint32_t Channels>
void horizontal_rows(const uint8_t* in, uint32_t in_width, float* out, uint32_t out_width, const AxisWeights& w,
                     size_t row_begin, size_t row_end) {
  for (size_t y = row_begin; y < row_end; ++y) {
    const uint8_t* src = in + y * in_width * Channels;
    float* dst = out + y * out_width * Channels;
    for (uint32_t x = 0; x < out_width; ++x) {
      const uint8_t* s = src + size_t{w.first[x]} * Channels;
      const float* k = w.weights.data() + w.offset[x];
      float sum[Channels] = {};
      for (uint32_t t = 0; t < w.count[x]; ++t) {
        for (uint32_t c = 0; c < Channels; ++c) sum[c] += k[t] * static_cast<float>(s[t * Channels + c]);
      }
      for (uint32_t c = 0; c < Channels; ++c) dst[size_t{x} * Channels + c] = sum[c];
    }
  }
}

void widen_rows(const uint8_t* in, float* out, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) out[i] = static_cast<float>(in[i]);
}

// Output rows [row_begin, row_end) from the float rows: each output row is
// a weighted sum of whole source rows, accumulated row by row so the inner
// loop runs along memory.
void vertical_rows(const float* in, size_t row_samples, uint8_t* out, const AxisWeights& w, size_t row_begin,
                   size_t row_end, std::vector<float>& sum) {
  sum.resize(row_samples);
  for (size_t y = row_begin; y < row_end; ++y) {
    std::fill(sum.begin(), sum.end(), 0.0f);
    const float* k = w.weights.data() + w.offset[y];
    for (uint32_t t = 0; t < w.count[y]; ++t) {
      const float* src = in + (size_t{w.first[y]} + t) * row_samples;
      const float weight = k[t];
      for (size_t i = 0; i < row_samples; ++i) sum[i] += weight * src[i];
    }
    uint8_t* dst = out + y * row_samples;
    for (size_t i = 0; i < row_samples; ++i) dst[i] = to_byte(sum[i]);
  }
}

void copy_rounded(const float* in, uint8_t* out, size_t begin, size_t end) {
  for (size_t i = begin; i < end; ++i) out[i] = to_byte(in[i]);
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
                              uint32_t channels) {
  if (width == target_width && height == target_height) return 0;
  return uint64_t{target_width} * height * channels * sizeof(float);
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
  const size_t in_rows = image.height;
  const size_t row_samples = size_t{target_width} * channels;

  // Pass 1: every source row to target_width float samples.
  SampleBuffer<float> between(row_samples * in_rows);
  const size_t items = std::max<size_t>(1, (in_rows + kRowsPerItem - 1) / kRowsPerItem);
  if (image.width == target_width) {
    const size_t total = between.size();
    pool.for_ranges(total, items, [&](size_t b, size_t e) { widen_rows(image.bytes.data(), between.data(), b, e); });
  } else {
    const AxisWeights horizontal = make_axis_weights(image.width, target_width);
    pool.for_ranges(in_rows, items, [&](size_t b, size_t e) {
      if (channels == 3) {
        horizontal_rows<3>(image.bytes.data(), image.width, between.data(), target_width, horizontal, b, e);
      } else {
        horizontal_rows<1>(image.bytes.data(), image.width, between.data(), target_width, horizontal, b, e);
      }
    });
  }
  image.bytes = SampleBuffer<uint8_t>();  // the source is not needed any more

  // Pass 2: the float rows to target_height rows of bytes.
  Pixels out;
  out.width = target_width;
  out.height = target_height;
  out.channels = channels;
  out.bytes = SampleBuffer<uint8_t>(row_samples * target_height);
  const size_t out_items = std::max<size_t>(1, (size_t{target_height} + kRowsPerItem - 1) / kRowsPerItem);
  if (in_rows == target_height) {
    const size_t total = out.bytes.size();
    pool.for_ranges(total, out_items, [&](size_t b, size_t e) { copy_rounded(between.data(), out.bytes.data(), b, e); });
  } else {
    const AxisWeights vertical = make_axis_weights(image.height, target_height);
    pool.for_ranges(target_height, out_items, [&](size_t b, size_t e) {
      thread_local std::vector<float> sum;
      vertical_rows(between.data(), row_samples, out.bytes.data(), vertical, b, e, sum);
    });
  }
  return out;
}

}  // namespace velumora::photos::decode
