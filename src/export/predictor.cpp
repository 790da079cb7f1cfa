#include "export/predictor.h"

namespace velumora::exporting {
namespace {

// The same component of the pixel to the left lies this many samples back.
constexpr size_t kPixelStride = 3;

// TIFF 6.0 §14: each row is walked from its end, so every sample loses the
// value its left neighbour had before differencing. Unsigned arithmetic
// wraps modulo the sample's range.
template <class Sample>
void difference_rows(std::span<Sample> strip, size_t row_length) {
  if (row_length <= kPixelStride || strip.size() < row_length) return;
  const size_t rows = strip.size() / row_length;
  for (size_t r = 0; r < rows; ++r) {
    Sample* row = strip.data() + r * row_length;
    for (size_t k = row_length - 1; k >= kPixelStride; --k) {
      row[k] = static_cast<Sample>(row[k] - row[k - kPixelStride]);
    }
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
