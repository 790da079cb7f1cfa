// Scaled JPEG decoding through libjpeg-turbo's libjpeg API: the image is
// decoded at the smallest DCT scale (1/8, 2/8, 4/8 or 8/8) whose output
// covers the target, into interleaved 8-bit grey or RGB (YCbCr converted by
// the decoder). Hostile files are bounded: the decoder's own memory is
// capped, progressive files may hold only so many scans, and a libjpeg
// error returns as a failure instead of ending the process. Runs on the
// calling thread; safe on many threads at once.
#pragma once

#include <cstdint>
#include <optional>

#include "base/result.h"
#include "photos/decode/markers.h"
#include "photos/decode/pixels.h"

namespace velumora::photos::decode {

// ceil(numerator * side / 8), as (numerator * side - 1) / 8 + 1; side > 0.
uint32_t scaled_side(uint32_t numerator, uint32_t side);

// The DCT scale numerator (of 8) and the output size it gives.
struct DctScale {
  uint32_t numerator = 8;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The scale for an image of width x height (each 1..65535) and a target
// that should be covered: the smallest of 1, 2, 4 whose output covers the
// target on both sides (as a decoder that may take a smaller scale when one
// side alone reaches the wanted length would choose), else 8.
DctScale choose_dct_scale(uint32_t width, uint32_t height, uint32_t target_width, uint32_t target_height);

// The frame as the decoder reads it (T.81 B.2.2): libjpeg reads the
// markers up to the first scan and checks the tables and the frame on its
// way. None when it cannot: not a JPEG, no frame before the first scan, a
// damaged segment, an empty or oversized image. A sample precision this
// libjpeg cannot decode (12 bits in an 8-bit build) still gives the frame:
// the header was read; whether its format is decoded is judged after.
std::optional<JpegFrame> read_jpeg_header(ByteView bytes);

struct DecodeLimits {
  // Memory libjpeg may take for itself (the whole-image coefficient buffer
  // of a progressive file above all); more fails the decode.
  uint64_t decoder_bytes = uint64_t{1} << 30;
  // Scans a progressive file may hold; more fails the decode.
  uint32_t max_scans = 256;
};

// Decodes `bytes` at `scale` into `channels` (1: grey, 3: RGB) per pixel.
// Fails ("unsupported") when libjpeg reports an error, the file's
// components do not give `channels` (CMYK, YCCK, two components), the
// output size differs from `scale`'s, or a limit is passed. Warnings
// (a truncated file, corrupt entropy data) do not fail it.
Result<Pixels> decode_jpeg_at(ByteView bytes, const DctScale& scale, uint32_t channels, const DecodeLimits& limits);

// choose_dct_scale and decode_jpeg_at in one call.
Result<Pixels> decode_jpeg_scaled(ByteView bytes, uint32_t width, uint32_t height, uint32_t target_width,
                                  uint32_t target_height, uint32_t channels, const DecodeLimits& limits = {});

}  // namespace velumora::photos::decode
