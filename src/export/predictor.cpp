#include "export/predictor.h"

#include <cstring>

namespace velumora::exporting {
namespace {

// The same component of the pixel to the left lies this many samples back.
constexpr size_t kPixelStride = 3;

// TIFF 6.0 §14: each row is walked from its end, so every sample loses the
// value its left neighbour had before differencing. Unsigned arithmetic
// wraps modulo the sample's range. The walk goes 16 bytes at a time: a
// block reads only samples below the blocks already written (it starts
// kPixelStride back), so the vector walk gives the scalar one's result.
template <class Sample>
void difference_rows(std::span<Sample> strip, size_t row_length) {
  typedef Sample Block __attribute__((vector_size(16)));  // NOLINT: the vector attribute needs typedef
  constexpr size_t kBlockSamples = sizeof(Block) / sizeof(Sample);
  if (row_length <= kPixelStride || strip.size() < row_length) return;
  const size_t rows = strip.size() / row_length;
  for (size_t r = 0; r < rows; ++r) {
    Sample* row = strip.data() + r * row_length;
    size_t end = row_length;  // samples from `end` on are differenced
    for (; end >= kPixelStride + kBlockSamples; end -= kBlockSamples) {
      Block current;
      Block left;
      std::memcpy(&current, row + end - kBlockSamples, sizeof current);
      std::memcpy(&left, row + end - kBlockSamples - kPixelStride, sizeof left);
      current -= left;
      std::memcpy(row + end - kBlockSamples, &current, sizeof current);
    }
    for (size_t k = end; k-- > kPixelStride;) row[k] = static_cast<Sample>(row[k] - row[k - kPixelStride]);
  }
}

}  // namespace

void apply_horizontal_predictor(std::span<uint8_t> strip, size_t row_length) {
  difference_rows(strip, row_length);
}

void apply_horizontal_predictor(std::span<uint16_t> strip, size_t row_length) {
  difference_rows(strip, row_length);
}

}  // namespace velumora::exporting
