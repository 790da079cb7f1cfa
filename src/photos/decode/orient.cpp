#include "photos/decode/orient.h"

#include <algorithm>

namespace velumora::photos::decode {
namespace {

// Output rows per pool item: a band filled tile by tile.
constexpr size_t kRowsPerItem = 32;

// Output rows [begin, end) of a turned or transposed image, in tiles of
// kTile columns: within a tile each output row segment is one cache line
// written whole, and the kTile source rows it reads from stay in the cache
// for the band's next output rows, whose source pixels are their
// neighbours. Row by row, every read would be a cache miss one source row
// away from the last; column by column, the output rows of a power-of-two
// width would evict each other. Same bytes as orient_rows_kernel.
void fill_band_by_tiles(uint8_t* data, size_t row_bytes, size_t begin, size_t end, const OrientationMap& map,
                        const Pixels& source) {
  constexpr uint32_t kTile = 16;
  const uint8_t* in = source.bytes.data();
  const bool rgb = source.channels == 3;
  for (uint32_t x0 = 0; x0 < map.out_width; x0 += kTile) {
    const uint32_t x1 = std::min(map.out_width, x0 + kTile);
    for (size_t y = begin; y < end; ++y) {
      int64_t s = map.start + int64_t{x0} * map.step_x + static_cast<int64_t>(y) * map.step_y;
      uint8_t* out = data + y * row_bytes + size_t{x0} * 4;
      for (uint32_t x = x0; x < x1; ++x, s += map.step_x, out += 4) {
        if (rgb) {
          const uint8_t* p = in + s * 3;
          out[0] = p[0];
          out[1] = p[1];
          out[2] = p[2];
        } else {
          out[0] = out[1] = out[2] = in[s];
        }
        out[3] = 255;
      }
    }
  }
}

}  // namespace

OrientationMap orientation_map(uint32_t width, uint32_t height, uint8_t orientation) {
  const int64_t w = width;
  const int64_t h = height;
  switch (orientation) {
    case 2:  // mirrored left-right
      return {w - 1, -1, w, width, height};
    case 3:  // turned 180 degrees
      return {w * h - 1, -1, -w, width, height};
    case 4:  // mirrored top-bottom
      return {w * (h - 1), 1, -w, width, height};
    case 5:  // transposed
      return {0, w, 1, height, width};
    case 6:  // turned 90 degrees clockwise
      return {w * (h - 1), -w, 1, height, width};
    case 7:  // transverse
      return {w * h - 1, -w, -1, height, width};
    case 8:  // turned 90 degrees anticlockwise
      return {w - 1, w, -1, height, width};
    default:  // as stored
      return {0, 1, w, width, height};
  }
}

void orient_rows_kernel(uint8_t* row, uint32_t y, const OrientationMap& map, const Pixels& source) {
  int64_t s = map.start + int64_t{y} * map.step_y;
  const uint8_t* in = source.bytes.data();
  if (source.channels == 3) {
    for (uint32_t x = 0; x < map.out_width; ++x, s += map.step_x, row += 4) {
      const uint8_t* p = in + s * 3;
      row[0] = p[0];
      row[1] = p[1];
      row[2] = p[2];
      row[3] = 255;
    }
  } else {
    for (uint32_t x = 0; x < map.out_width; ++x, s += map.step_x, row += 4) {
      const uint8_t g = in[s];
      row[0] = g;
      row[1] = g;
      row[2] = g;
      row[3] = 255;
    }
  }
}

RgbaImage apply_orientation(pool::ThreadPool& pool, const Pixels& image, uint8_t orientation) {
  const OrientationMap map = orientation_map(image.width, image.height, orientation);
  RgbaImage out;
  out.width = map.out_width;
  out.height = map.out_height;
  const size_t row_bytes = size_t{map.out_width} * 4;
  // Every byte is written by the rows below, alpha included.
  out.rgba = SampleBuffer<uint8_t>(row_bytes * map.out_height);
  if (out.rgba.empty()) return out;
  uint8_t* data = out.rgba.data();
  const size_t items = std::max<size_t>(1, (size_t{map.out_height} + kRowsPerItem - 1) / kRowsPerItem);
  const bool transposed = map.step_y == 1 || map.step_y == -1;
  pool.for_ranges(map.out_height, items, [&](size_t begin, size_t end) {
    if (transposed) {
      fill_band_by_tiles(data, row_bytes, begin, end, map, image);
    } else {
      for (size_t y = begin; y < end; ++y) orient_rows_kernel(data + y * row_bytes, static_cast<uint32_t>(y), map, image);
    }
  });
  return out;
}

}  // namespace velumora::photos::decode
