// TIFF strips of one converted band (TIFF 6.0 §3 "StripOffsets", §13, §14):
// the band is cut into strips of rows_per_strip image rows, each encoded on
// its own (raw, or horizontal predictor then LZW) on the shared pool, and
// handed back in strip order. Writes no header and no directory: the web
// application builds them from the strip lengths. Called on a band
// request's thread, which waits for the pool. Samples are written
// little-endian (16-bit), so the file's header must declare "II".
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "export/color.h"
#include "pool/thread_pool.h"

namespace velumora::exporting {

// The encoded strips of `band`'s first rows × width pixels, one byte string
// per strip in order. rows_per_strip 0 counts as 1; every strip but the
// last holds rows_per_strip rows. Takes the band over (the predictor
// rewrites it in place) and releases it. A band of zero width or rows, or
// one holding fewer than rows × width pixels, gives no strips. The bytes do
// not depend on the pool's size or on which thread encodes which strip.
std::vector<std::vector<uint8_t>> build_strips(pool::ThreadPool& pool, RgbBand band, uint64_t width,
                                               uint64_t rows, uint64_t rows_per_strip, bool lzw);

// As build_strips, but the band stays the caller's: its samples are
// changed in place (when lzw is set) and it may be converted into again.
std::vector<std::vector<uint8_t>> build_strips_in_place(pool::ThreadPool& pool, RgbBand& band, uint64_t width,
                                                        uint64_t rows, uint64_t rows_per_strip, bool lzw);

// One strip: its samples (whole rows of width × 3), changed in place when
// lzw is set. Raw strips are the samples as bytes, 16-bit ones least
// significant byte first.
std::vector<uint8_t> encode_strip_u8(std::span<uint8_t> strip, uint64_t width, bool lzw);
std::vector<uint8_t> encode_strip_u16(std::span<uint16_t> strip, uint64_t width, bool lzw);

}  // namespace velumora::exporting
