// The baseline JPEG band encoder (ITU-T T.81, sequential DCT, Huffman, 8-bit,
// three components sampled 1 × 1): one converted band becomes the
// entropy-coded data of its MCU rows. Every MCU row is its own restart
// interval, followed by RST0..RST7 by its row index in the image (none
// after the image's last row), so a band's bytes depend neither on how its
// rows are split into runs on the pool nor on how the image is cut into
// bands. Writes no marker segment: the header pieces around the bands must
// declare what jpeg_quant_tables gives for the quality, the tables of
// Annex K.3 to K.6 and a restart interval of one MCU row. Called on a band
// request's thread, which waits for the pool; never fails.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "export/color.h"
#include "export/jpeg/fdct.h"
#include "pool/thread_pool.h"

namespace velumora::exporting {

inline constexpr uint64_t kMcuRows = 8;  // image rows of one MCU row

// The quantisation tables of a quality in (0, 1], natural order: T.81
// Tables K.1 (luminance, for Y) and K.2 (chrominance, for Cb and Cr)
// scaled as the band encoder uses them.
struct JpegQuantTables {
  QuantTable luminance;
  QuantTable chrominance;
};
JpegQuantTables jpeg_quant_tables(double quality);

// One band and its place in the image.
struct JpegBand {
  std::span<const uint8_t> pixels;  // width × rows × 3 bytes: R, G, B, rows top to bottom
  uint64_t width = 0;               // image width in pixels
  uint64_t rows = 0;                // at least 1; a multiple of 8 unless the band ends the image
  double quality = 0;               // in (0, 1]
  uint64_t first_mcu_row = 0;       // the band's first image row / 8
  uint64_t total_mcu_rows = 0;      // ⌈image height / 8⌉
};

// The entropy-coded data of the band's ⌈rows / 8⌉ MCU rows, each followed by
// its restart marker unless it is the image's last. An 8-bit band only:
// a 16-bit band, zero width or rows, or fewer pixels than width × rows give
// an empty result. The bytes do not depend on the pool's size.
std::vector<uint8_t> encode_jpeg_band(pool::ThreadPool& pool, const RgbBand& band, uint64_t width, uint64_t rows,
                                      double quality, uint64_t first_mcu_row, uint64_t total_mcu_rows);

// One unit of work of encode_jpeg_band: MCU rows first_row to
// min(R, first_row + rows_per_run) - 1 of the band (R = ⌈rows / 8⌉), with
// their restart markers. `band` must hold width × rows pixels.
std::vector<uint8_t> encode_jpeg_rows(const JpegBand& band, uint64_t rows_per_run, uint64_t first_row);

}  // namespace velumora::exporting
