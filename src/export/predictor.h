// The horizontal differencing predictor of TIFF strips (TIFF 6.0 §14,
// Predictor 2) for pixel-interleaved RGB samples, applied on the sample
// values in place before LZW compression. Pure; each call touches only the
// strip it is given, so strips may be differenced on several threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velumora::exporting {

// Every sample of each whole row of `strip` (rows of `row_length` samples,
// three per pixel) becomes its difference from the same component of the
// pixel to its left, modulo 2^8 or 2^16; a row's first pixel is kept. A
// strip shorter than one row, or rows of fewer than 4 samples (one pixel),
// are left unchanged.
void apply_horizontal_predictor(std::span<uint8_t> strip, size_t row_length);
void apply_horizontal_predictor(std::span<uint16_t> strip, size_t row_length);

}  // namespace velumora::exporting
