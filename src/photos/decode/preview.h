// The decoded-preview pipeline over one JPEG file's bytes: frame header and
// EXIF orientation, scaled decode, resize to the exact target, colour
// conversion into the requested space, orientation into RGBA. Knows nothing
// of HTTP: the route maps its errors. Runs on the caller's thread and on
// the shared pool, which the caller waits for; must not be called from a
// pool worker. Every buffer is bounded before it is allocated.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "photos/decode/color.h"
#include "photos/decode/jpeg_decode.h"
#include "photos/decode/markers.h"
#include "photos/decode/orient.h"
#include "pool/thread_pool.h"

namespace velumora::photos::decode {

struct PreviewRequest {
  uint32_t width = 0;   // in display orientation, 1..65535
  uint32_t height = 0;  // as width
  ColorSpace space = ColorSpace::kSrgb;     // output: srgb or display-p3
  ColorSpace untagged = ColorSpace::kSrgb;  // assumed without a profile: srgb or adobe-rgb
};

struct PreviewLimits {
  // Pixels of the stored image (its 16-bit sides multiplied in 32 bits).
  uint64_t max_image_pixels = 400'000'000;
  // The output, the decoded, resized and intermediate buffers and the
  // decoder's own memory, together. Linux grants huge allocations and
  // kills the process when they are touched, so a failed allocation is no
  // signal: the bound is checked before anything is allocated.
  uint64_t max_bytes = uint64_t{1} << 30;
  uint32_t max_scans = DecodeLimits{}.max_scans;
};

enum class PreviewError {
  kBadRequest,   // the target enlarges the image more than twice on a side
  kUnsupported,  // not a usable 8-bit grey or RGB JPEG, a refused profile, over a limit, a decode failure
};

// The pixel format that the frame header gives.
enum class PixelFormat { kGrey8, kGrey16, kRgb24, kCmyk32, kOther };
PixelFormat pixel_format_of(const JpegFrame& frame);

// Bytes the buffers of one preview take, the decoder's memory aside.
uint64_t preview_buffer_bytes(const DctScale& scale, uint32_t target_width, uint32_t target_height, uint32_t channels,
                              size_t workers);

// What a preview will do, decided from the file's headers alone, before
// any large buffer is allocated, and how much memory it will take.
struct PreviewPlan {
  uint8_t orientation = 1;
  uint32_t target_width = 0;   // of the decode and resize: in the stored orientation
  uint32_t target_height = 0;
  uint32_t channels = 0;       // 1 (grey) or 3 (RGB)
  ColorTransform transform;
  DctScale scale;
  DecodeLimits decode_limits;
  // At most the memory of all its buffers and of the decoder together;
  // the RGBA answer, output_bytes of it, outlives the others.
  uint64_t memory_bytes = 0;
  uint64_t output_bytes = 0;
};

// The plan for `bytes` and `request` on a pool of `workers` threads, with
// every check that needs no pixels: the failures of make_preview that come
// before the decode.
Result<PreviewPlan, PreviewError> plan_preview(ByteView bytes, const PreviewRequest& request, size_t workers,
                                               const PreviewLimits& limits = {});

// The pixels of a plan made for `bytes` on `pool`: decode, resize, colour,
// orientation.
Result<RgbaImage, PreviewError> render_preview(pool::ThreadPool& pool, ByteView bytes, const PreviewPlan& plan);

// plan_preview and render_preview: exactly request.width x request.height
// RGBA pixels, upright.
Result<RgbaImage, PreviewError> make_preview(pool::ThreadPool& pool, ByteView bytes, const PreviewRequest& request,
                                             const PreviewLimits& limits = {});

}  // namespace velumora::photos::decode
