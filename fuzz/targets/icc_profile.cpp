// An embedded ICC profile: tag table, XYZ and curve tags, and the curves
// evaluated over their range.
#include "fuzz_support.h"
#include "photos/decode/color.h"
#include "photos/decode/icc_profile.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velumora::photos::decode;
  const std::span<const uint8_t> profile(data, size);
  (void)find_icc_tag(profile, "rTRC");
  (void)read_xyz_tag(profile, "wtpt");
  if (size > 0) (void)parse_trc_tag(profile.subspan(1));
  const auto parsed = parse_icc_profile(profile);
  if (!parsed) return 0;
  for (const Curve& curve : parsed->curves) {
    for (double x : {-1.0, 0.0, 0.25, 0.5, 1.0, 2.0}) {
      const double y = eval_curve(curve, x);
      if (!(y >= 0.0 && y <= 1.0)) abort();
    }
  }
  (void)build_color_transform(*parsed, ColorSpace::kSrgb);
  return 0;
}
