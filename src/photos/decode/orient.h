// Turning a preview upright by its EXIF orientation while widening it to
// 8-bit RGBA, the form the preview route sends: one pass over the output,
// row-parallel on the shared pool, with no rotated copy in between. Runs on
// the request's thread, which waits; must not be called from a pool worker.
#pragma once

#include <cstdint>

#include "base/sample_buffer.h"
#include "photos/decode/pixels.h"
#include "pool/thread_pool.h"

namespace velumora::photos::decode {

// Where output pixel (x, y) comes from: source pixel index
// start + x * step_x + y * step_y (EXIF 2.3 §4.6.4 A, Orientation).
struct OrientationMap {
  int64_t start = 0;
  int64_t step_x = 1;
  int64_t step_y = 0;
  uint32_t out_width = 0;
  uint32_t out_height = 0;
};

// The map for an image of width x height; any orientation outside 2..8
// keeps the image as stored.
OrientationMap orientation_map(uint32_t width, uint32_t height, uint8_t orientation);

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  // width * height * 4 bytes; alpha 255. Taken from calloc and written
  // only by the pool's workers: a full-size preview's 96 MB are neither
  // cleared nor first touched by the request thread.
  SampleBuffer<uint8_t> rgba;
};

// Fills output row `y` (out_width * 4 bytes at `row`) from `source`.
void orient_rows_kernel(uint8_t* row, uint32_t y, const OrientationMap& map, const Pixels& source);

// `image` (1 or 3 channels, its byte count matching its size) upright as RGBA.
RgbaImage apply_orientation(pool::ThreadPool& pool, const Pixels& image, uint8_t orientation);

}  // namespace velumora::photos::decode
