/*
 * Builds an upright RGBA preview of a JPEG. The orientation turns the request into a decode target
 * in the stored orientation. The decoder's own header read gates size and format. RGB files get a
 * color transform from their embedded profile, or from one the request picks for untagged files.
 * The memory budget is split between the pipeline's buffers and libjpeg, and then decode, resize,
 * color transform and orientation run in that order.
 */
#include "photos/decode/preview.h"

#include <utility>

#include "photos/decode/resize.h"

namespace velumora::photos::decode {
namespace {

// A preview may enlarge the stored image at most twofold on each side.
constexpr uint64_t kMaxEnlargement = 2;

}  // namespace

PixelFormat pixel_format_of(const JpegFrame& frame) {
  if (frame.components == 1) return frame.precision <= 8 ? PixelFormat::kGrey8 : PixelFormat::kGrey16;
  if (frame.components == 3) return PixelFormat::kRgb24;
  if (frame.components == 4) return PixelFormat::kCmyk32;
  return PixelFormat::kOther;
}

uint64_t preview_buffer_bytes(const DctScale& scale, uint32_t target_width, uint32_t target_height, uint32_t channels,
                              size_t workers) {
  // Sums the decoded image, a resized copy only when the scale's size differs from the target, the
  // resizer's scratch, and the RGBA output at 4 bytes per pixel.
  const uint64_t decoded = uint64_t{scale.width} * scale.height * channels;
  const bool resized = scale.width != target_width || scale.height != target_height;
  const uint64_t resized_bytes = resized ? uint64_t{target_width} * target_height * channels : 0;
  const uint64_t scratch = resize_scratch_bytes(scale.width, scale.height, target_width, target_height, channels, workers);
  const uint64_t output = uint64_t{target_width} * target_height * 4;
  return decoded + resized_bytes + scratch + output;
}

Result<RgbaImage, PreviewError> make_preview(pool::ThreadPool& pool, ByteView bytes, const PreviewRequest& request,
                                             const PreviewLimits& limits) {
  const uint8_t orientation = read_jpeg_orientation(bytes);
  // The decode target is in the stored orientation of the file.
  const bool turned = orientation >= 5;
  // Orientations 5..8 transpose, so the sides swap: a 400x300 request with orientation 6 decodes
  // toward 300x400.
  const uint32_t tw = turned ? request.height : request.width;
  const uint32_t th = turned ? request.width : request.height;

  // The decoder's own reading of the header decides, before the size
  // check: a frame header the marker walk finds is not enough when the
  // decoder cannot read the header around it.
  const auto frame = read_jpeg_header(bytes);
  if (!frame || frame->width == 0 || frame->height == 0) return PreviewError::kUnsupported;
  const uint32_t width = frame->width;
  const uint32_t height = frame->height;
  if (uint64_t{width} * height > limits.max_image_pixels) return PreviewError::kUnsupported;
  // kMaxEnlargement is 64-bit, so 2 * width cannot wrap. A 100x80 image refuses a target 250 wide
  // (over 200) as a bad request rather than as unsupported.
  if (tw > kMaxEnlargement * width || th > kMaxEnlargement * height) return PreviewError::kBadRequest;

  uint32_t channels = 0;
  ColorTransform transform;
  switch (pixel_format_of(*frame)) {
    case PixelFormat::kGrey8:
      channels = 1;
      break;
    case PixelFormat::kRgb24: {
      channels = 3;
      IccProfile profile;
      if (const auto embedded = collect_icc_chunks(bytes)) {
        const auto* data = reinterpret_cast<const uint8_t*>(embedded->data());
        auto parsed = parse_icc_profile({data, embedded->size()});
        // An embedded profile that does not parse refuses the file; there is no fallback to the
        // untagged profile.
        if (!parsed) return PreviewError::kUnsupported;
        profile = std::move(*parsed);
      } else {
        profile = untagged_profile(request.untagged);
      }
      transform = build_color_transform(profile, request.space);
      break;
    }
    default:
      return PreviewError::kUnsupported;
  }

  const DctScale scale = choose_dct_scale(width, height, tw, th);
  const uint64_t buffers = preview_buffer_bytes(scale, tw, th, channels, pool.size());
  // Failing at >= leaves libjpeg a budget of at least one byte; the decoder gets exactly what the
  // buffers leave of max_bytes.
  if (buffers >= limits.max_bytes) return PreviewError::kUnsupported;
  const DecodeLimits decode_limits{limits.max_bytes - buffers, limits.max_scans};

  auto decoded = decode_jpeg_at(bytes, scale, channels, decode_limits);
  if (!decoded) return PreviewError::kUnsupported;
  auto resized = resize_pixels(pool, std::move(*decoded), tw, th);
  if (!resized) return PreviewError::kUnsupported;
  Pixels& pixels = *resized;
  if (channels == 3 && transform.kind == 1) apply_color_transform(pool, transform, pixels.bytes);
  return apply_orientation(pool, pixels, orientation);
}

}  // namespace velumora::photos::decode
