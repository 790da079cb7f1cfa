// The JPEG segment walk and the EXIF, ICC and frame readers over any bytes,
// and the ICC profile they collect.
#include "fuzz_support.h"
#include "photos/decode/icc_profile.h"
#include "photos/decode/markers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumora::photos::decode;
  const ByteView bytes(data, size);
  JpegSegmentCursor cursor{bytes};
  size_t last = cursor.position;
  while (const auto segment = next_jpeg_segment(cursor)) {
    if (cursor.position <= last || cursor.position > size) abort();
    last = cursor.position;
    if (segment->payload.data() < data || segment->payload.data() + segment->payload.size() > data + size) abort();
  }
  const uint8_t orientation = read_jpeg_orientation(bytes);
  if (orientation < 1 || orientation > 8) abort();
  (void)read_jpeg_frame(bytes);
  if (const auto icc = collect_icc_chunks(bytes)) {
    const std::span<const uint8_t> profile(reinterpret_cast<const uint8_t*>(icc->data()), icc->size());
    (void)parse_icc_profile(profile);
  }
  return 0;
}
