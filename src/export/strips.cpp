/*
 * Cuts a converted band into strips and encodes them on the thread pool: build_strips_in_place
 * checks the sizes and picks the 8- or 16-bit samples, encode_strips gives each strip index its
 * span of those samples, and encode_strip picks the encoder for the sample width.
 */
#include "export/strips.h"

#include <algorithm>
#include <limits>

#include "export/lzw.h"
#include "export/predictor.h"

namespace velumora::exporting {
namespace {

template <class Sample>
std::vector<uint8_t> encode_strip(std::span<Sample> strip, uint64_t width, bool lzw) {
  if constexpr (sizeof(Sample) == 1) {
    return encode_strip_u8(strip, width, lzw);
  } else {
    return encode_strip_u16(strip, width, lzw);
  }
}

template <class Sample>
std::vector<std::vector<uint8_t>> encode_strips(pool::ThreadPool& pool, SampleBuffer<Sample>& samples,
                                                size_t band_length, size_t strip_length, uint64_t width,
                                                bool lzw) {
  // Rounded up: 10 rows cut into strips of 4 rows give 3 strips, the last of 2 rows.
  const size_t count = (band_length + strip_length - 1) / strip_length;
  // Spans of different indices do not overlap, so each task rewrites only its own samples.
  return pool.map_n(count, [&](size_t i) {
    const size_t begin = i * strip_length;
    const size_t length = std::min(strip_length, band_length - begin);
    return encode_strip(std::span<Sample>(samples.data() + begin, length), width, lzw);
  });
}

}  // namespace

std::vector<uint8_t> encode_strip_u8(std::span<uint8_t> strip, uint64_t width, bool lzw) {
  if (!lzw) return {strip.begin(), strip.end()};
  apply_horizontal_predictor(strip, width * kSamplesPerPixel);
  return lzw_encode(strip);
}

std::vector<uint8_t> encode_strip_u16(std::span<uint16_t> strip, uint64_t width, bool lzw) {
  // The predictor works on 16-bit samples before they are split into bytes, so differences are
  // taken per sample, not per byte.
  if (lzw) apply_horizontal_predictor(strip, width * kSamplesPerPixel);
  std::vector<uint8_t> bytes(strip.size() * 2);
  for (size_t i = 0; i < strip.size(); ++i) {
    bytes[2 * i] = static_cast<uint8_t>(strip[i]);
    bytes[2 * i + 1] = static_cast<uint8_t>(strip[i] >> 8);
  }
  if (!lzw) return bytes;
  return lzw_encode(bytes);
}

std::vector<std::vector<uint8_t>> build_strips(pool::ThreadPool& pool, RgbBand band, uint64_t width,
                                               uint64_t rows, uint64_t rows_per_strip, bool lzw) {
  return build_strips_in_place(pool, band, width, rows, rows_per_strip, lzw);
}

std::vector<std::vector<uint8_t>> build_strips_in_place(pool::ThreadPool& pool, RgbBand& band, uint64_t width,
                                                        uint64_t rows, uint64_t rows_per_strip, bool lzw) {
  // Lengths in samples. A strip never holds more rows than the band, which
  // keeps its length from overflowing without changing any strip.
  constexpr uint64_t kMax = std::numeric_limits<size_t>::max();
  // Each guard gives no strips rather than a wrapped length: width × samples per pixel and rows ×
  // row length must fit size_t, and the band must hold that many samples.
  if (width == 0 || rows == 0 || width > kMax / kSamplesPerPixel) return {};
  const uint64_t row_length = width * kSamplesPerPixel;
  if (rows > kMax / row_length || rows * row_length > band.sample_count()) return {};
  const uint64_t band_length = rows * row_length;
  // rows_per_strip 0 becomes 1 and any count above rows becomes rows, one strip for the whole
  // band; width 100 with rows_per_strip 16 gives 16 × 300 = 4800 samples.
  const uint64_t strip_length = std::clamp<uint64_t>(rows_per_strip, 1, rows) * row_length;
  // Any bit depth other than 16 takes the 8-bit samples.
  if (band.bits == 16) return encode_strips(pool, band.samples16, band_length, strip_length, width, lzw);
  return encode_strips(pool, band.samples8, band_length, strip_length, width, lzw);
}

}  // namespace velumora::exporting
