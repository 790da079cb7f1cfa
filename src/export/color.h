// Band conversion of the export writer: RGBA pixel bands (8-bit, or 16-bit
// half-float codes) through a job's `ColorTable` into packed RGB samples of
// 8 or 16 bits, which the TIFF strip and JPEG band encoders take. Called by
// a band request's thread, which waits while the shared pool converts the
// band in chunks of kChunkPixels. Cannot fail on values: NaN, infinities
// and out-of-range numbers map to the ends of the encode table. The
// arithmetic (double products summed in a fixed order, no fused
// multiply-add) is part of the output.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/sample_buffer.h"
#include "export/color_table.h"
#include "pool/thread_pool.h"

namespace velumora::exporting {

// Bytes of one band pixel: R, G, B, A.
inline constexpr size_t kU8PixelBytes = 4;
inline constexpr size_t kF16PixelBytes = 4 * 2;
inline constexpr size_t kSamplesPerPixel = 3;

// The unit of parallel conversion; the last chunk of a band holds the rest.
inline constexpr size_t kChunkPixels = 32768;

// A converted band: pixel i gives samples 3i, 3i+1, 3i+2 (R, G, B); alpha
// is dropped. Exactly one sample buffer is filled, as `bits` says (the
// width of the table's `encode`); the other stays empty. Move-only.
struct RgbBand {
  uint8_t bits = 8;
  SampleBuffer<uint8_t> samples8;
  SampleBuffer<uint16_t> samples16;

  size_t sample_count() const { return bits == 16 ? samples16.size() : samples8.size(); }
};

// The entry of the square-root-scaled encode table that serves v:
// round-half-up(√v · 65536); 0 for NaN and v ≤ 0, 65,536 for v ≥ 1.
size_t encode_index(double v);

// The decoded R, G, B of F16 pixel p: each 16-bit little-endian code at
// bytes 8p to 8p+5 of `band` indexes the decode table. The caller keeps
// 8p + 6 within the band.
std::array<double, 3> decode_half_rgb(std::span<const float> decode, std::string_view band, size_t p);

// The per-chunk kernels: convert the pixels of chunk `chunk` of `band` into
// `out`, the chunk's own samples (3 per pixel). The chunk starts at pixel
// kChunkPixels · chunk; the table must be of the kernel's input and width.
void color_chunk_u8_to_u8(size_t chunk, std::span<uint8_t> out, std::string_view band, const ColorTable& table);
void color_chunk_u8_to_u16(size_t chunk, std::span<uint16_t> out, std::string_view band, const ColorTable& table);
void color_chunk_f16_to_u8(size_t chunk, std::span<uint8_t> out, std::string_view band, const ColorTable& table);
void color_chunk_f16_to_u16(size_t chunk, std::span<uint16_t> out, std::string_view band, const ColorTable& table);

// Convert all ⌊size / 4⌋ (u8) or ⌊size / 8⌋ (f16) pixels of `band`; a
// trailing partial pixel is ignored. The table's `input` must be kU8 or kF16
// respectively (another table gives an empty 8-bit band). The result
// does not depend on the pool's size.
//
// `spare` is a band done with: when its buffer of the table's width holds
// exactly the samples of the result, the result is written into it (every
// old sample overwritten) and handed back; otherwise it is released and
// the result gets a fresh buffer. Writing into pages already touched saves
// the system's zeroing and mapping of fresh ones, which costs about as
// much as the conversion itself.
RgbBand convert_band_u8(pool::ThreadPool& pool, const ColorTable& table, std::string_view band,
                        RgbBand spare = {});
RgbBand convert_band_f16(pool::ThreadPool& pool, const ColorTable& table, std::string_view band,
                         RgbBand spare = {});

}  // namespace velumora::exporting
