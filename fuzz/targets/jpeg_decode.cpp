// The decode path of a preview: frame, orientation, profile, scaled decode,
// resize, colour and orientation, on any file. The first two bytes choose
// the target size (1..64 on a side) and the colour spaces.
#include "fuzz_support.h"
#include "photos/decode/preview.h"
#include "pool/thread_pool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumora::photos::decode;
  if (size < 2) return 0;
  static velumora::pool::ThreadPool pool(2);
  PreviewRequest request;
  request.width = (data[0] & 63) + 1;
  request.height = (data[1] & 63) + 1;
  request.space = (data[0] & 64) ? ColorSpace::kDisplayP3 : ColorSpace::kSrgb;
  request.untagged = (data[1] & 64) ? ColorSpace::kAdobeRgb : ColorSpace::kSrgb;
  PreviewLimits limits;
  // Small bounds, so that a huge frame fails fast instead of decoding.
  limits.max_image_pixels = 4'000'000;
  limits.max_bytes = uint64_t{64} << 20;
  const auto preview = make_preview(pool, ByteView(data + 2, size - 2), request, limits);
  if (preview && (preview->width != request.width || preview->height != request.height)) abort();
  return 0;
}
