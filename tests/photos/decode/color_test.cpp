/*
 * These tests check the colour conversion of decoded photos: the fixed RGB-to-XYZ matrices, the
 * lookup of output spaces by name, and build_color_transform's choice between kind 0 and kind 1.
 * Kind 0 is chosen when the profile already matches the output space within its tolerances, and
 * kind 1 when it must be converted. apply_color_transform runs a transform through a thread pool
 * that cuts the pixel buffer into chunks. One test shows its bytes equal a one-pixel-at-a-time run
 * of color_rows_kernel. The last test compares the conversion of installed profile files against
 * LittleCMS, allowing two codes per byte.
 */
#include "photos/decode/color.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cmath>
#include <string>
#include <vector>

#include "photos/icc_fixture.h"
#include "photos/jpeg_fixture.h"

namespace velumora::photos::decode {
namespace {

// The buffer is taken by value and converted in place, so the caller's input stays untouched;
// three threads exercise the pooled path.
std::vector<uint8_t> convert(const ColorTransform& transform, std::vector<uint8_t> rgb) {
  pool::ThreadPool pool(3);
  apply_color_transform(pool, transform, rgb);
  return rgb;
}

TEST(RgbToXyzMatrix, MatchesThePublishedColumns) {
  struct Case {
    ColorSpace space;
    Matrix3 expected;
  };
  const Case cases[] = {
      {ColorSpace::kSrgb, {{{0.436041, 0.385113, 0.143046}, {0.222485, 0.716905, 0.060610}, {0.013920, 0.097067, 0.713913}}}},
      {ColorSpace::kAdobeRgb,
       {{{0.609741, 0.205273, 0.149187}, {0.311113, 0.625675, 0.063212}, {0.019465, 0.060875, 0.744560}}}},
      {ColorSpace::kDisplayP3,
       {{{0.515119, 0.291978, 0.157103}, {0.241189, 0.692244, 0.066567}, {-0.001050, 0.041879, 0.784071}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.space));
    const Matrix3 m = rgb_to_xyz_matrix(c.space);
    for (size_t i = 0; i < 3; ++i) {
      // The 6e-7 tolerance covers the half-unit rounding of the six-decimal expected values plus a
      // small margin.
      for (size_t j = 0; j < 3; ++j) EXPECT_NEAR(m[i][j], c.expected[i][j], 6e-7) << i << "," << j;
    }
  }
}

// Names match exactly: another letter case or an empty name gives no space.
TEST(ColorSpaceNamed, ExactNamesOnly) {
  EXPECT_EQ(color_space_named("srgb"), ColorSpace::kSrgb);
  EXPECT_EQ(color_space_named("adobe-rgb"), ColorSpace::kAdobeRgb);
  EXPECT_EQ(color_space_named("display-p3"), ColorSpace::kDisplayP3);
  EXPECT_EQ(color_space_named("SRGB"), std::nullopt);
  EXPECT_EQ(color_space_named(""), std::nullopt);
}

// Pure red, green and blue move to other codes in the P3 output. As the expected bytes show,
// black, white and mid grey pass through unchanged.
TEST(ApplyColorTransform, UntaggedSrgbAsDisplayP3GivesThePublishedBytes) {
  const ColorTransform transform = build_color_transform(untagged_profile(ColorSpace::kSrgb), ColorSpace::kDisplayP3);
  ASSERT_EQ(transform.kind, 1u);
  const std::vector<uint8_t> in = {255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 128, 128, 128};
  const std::vector<uint8_t> out = {234, 51, 35, 117, 251, 76, 0, 0, 245, 0, 0, 0, 255, 255, 255, 128, 128, 128};
  EXPECT_EQ(convert(transform, in), out);
}

TEST(BuildColorTransform, DecidesWhenNoConversionIsNeeded) {
  // The table samples the sRGB curve at 1024 points, each rounded to 16 bits. The transform still
  // counts it as sRGB, so curves are compared by their values and not by their form.
  std::vector<uint16_t> srgb_table(1024);
  for (size_t i = 0; i < srgb_table.size(); ++i) {
    const double linear = eval_curve(SrgbCurve{}, static_cast<double>(i) / 1023.0);
    srgb_table[i] = static_cast<uint16_t>(std::lround(linear * 65535.0));
  }
  IccProfile table_profile = untagged_profile(ColorSpace::kSrgb);
  for (Curve& c : table_profile.curves) {
    std::vector<double> values;
    for (const uint16_t v : srgb_table) values.push_back(v / 65535.0);
    c = TableCurve{values};
  }
  IccProfile gamma22 = untagged_profile(ColorSpace::kSrgb);
  for (Curve& c : gamma22.curves) c = GammaCurve{2.2};
  IccProfile nudged = untagged_profile(ColorSpace::kSrgb);
  // A change of 0.009 in one matrix element stays within the 0.01 tolerance. A change of 0.011 in
  // another goes beyond it and forces a conversion.
  nudged.matrix[0][0] += 0.009;
  IccProfile pushed = untagged_profile(ColorSpace::kSrgb);
  pushed.matrix[2][1] -= 0.011;

  struct Case {
    const char* name;
    IccProfile profile;
    ColorSpace out;
    uint32_t kind;
  };
  const Case cases[] = {
      {"untagged sRGB as sRGB", untagged_profile(ColorSpace::kSrgb), ColorSpace::kSrgb, 0},
      {"untagged sRGB as P3", untagged_profile(ColorSpace::kSrgb), ColorSpace::kDisplayP3, 1},
      {"untagged Adobe RGB as sRGB", untagged_profile(ColorSpace::kAdobeRgb), ColorSpace::kSrgb, 1},
      {"a 1024-entry sRGB table as sRGB", table_profile, ColorSpace::kSrgb, 0},
      {"gamma 2.2 is not sRGB", gamma22, ColorSpace::kSrgb, 1},
      {"matrix within 0.01", nudged, ColorSpace::kSrgb, 0},
      {"matrix beyond 0.01", pushed, ColorSpace::kSrgb, 1},
      {"P3 curves and matrix as P3", untagged_profile(ColorSpace::kDisplayP3), ColorSpace::kDisplayP3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(build_color_transform(c.profile, c.out).kind, c.kind);
  }
}

// The Adobe RGB input curve is a pure power of 563/256 = 2.19921875. The table entry for code 128
// must equal that power exactly once rounded to float.
TEST(ApplyColorTransform, AdobeRgbUsesGamma563Over256) {
  const ColorTransform transform = build_color_transform(untagged_profile(ColorSpace::kAdobeRgb), ColorSpace::kSrgb);
  EXPECT_EQ(transform.input[0][128], static_cast<float>(std::pow(128.0 / 255.0, 563.0 / 256.0)));
  // Adobe RGB's grey is sRGB's grey at other codes: the curves differ.
  const auto out = convert(transform, {128, 128, 128});
  // Grey maps to a different code but stays neutral, since red equals green.
  EXPECT_NE(out[0], 128);
  EXPECT_EQ(out[0], out[1]);
}

TEST(ApplyColorTransform, BytesDoNotDependOnThePoolOrTheCut) {
  const ColorTransform transform = build_color_transform(untagged_profile(ColorSpace::kSrgb), ColorSpace::kDisplayP3);
  // Two full chunks plus 17 pixels leave a partial last chunk, and the byte pattern i*31 + i/7
  // gives varied values. The reference runs the kernel once per pixel.
  std::vector<uint8_t> rgb(3 * (kColorChunkPixels * 2 + 17));
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 31 + i / 7);
  std::vector<uint8_t> one_by_one = rgb;
  const auto& encode = srgb_encode_table();
  for (size_t p = 0; p + 3 <= one_by_one.size(); p += 3) {
    color_rows_kernel(std::span<uint8_t>(one_by_one).subspan(p, 3), transform, encode);
  }
  pool::ThreadPool pool(5);
  apply_color_transform(pool, transform, rgb);
  // Equality shows that neither the thread count nor where the buffer is cut changes any byte.
  EXPECT_EQ(rgb, one_by_one);
}

TEST(SrgbEncodeTable, EndsAndSteps) {
  const auto& table = srgb_encode_table();
  EXPECT_EQ(table[0], 0);
  // Indexes 65535 and 65536 both encode to 255, so the table holds at least 65537 entries. Being
  // sorted means encoding never decreases.
  EXPECT_EQ(table[65536], 255);
  EXPECT_EQ(table[65535], 255);
  EXPECT_EQ(table[32768], 137);  // linear 0.25 encodes to 0.5371
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
}

// LittleCMS as an independent oracle: float transforms, no optimisation,
// from a real profile into sRGB or Display P3 built from their primaries.
class LittleCms {
 public:
  // Builds an RGB output profile from the given white and primaries, with one parametric type 4
  // curve using the sRGB parameters for all three channels. The profile keeps its own copy of the
  // curve, so the curve is freed right away.
  static cmsHPROFILE output_profile(ColorSpace space) {
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = space == ColorSpace::kDisplayP3
                                          ? cmsCIExyYTRIPLE{{0.68, 0.32, 1}, {0.265, 0.69, 1}, {0.15, 0.06, 1}}
                                          : cmsCIExyYTRIPLE{{0.64, 0.33, 1}, {0.30, 0.60, 1}, {0.15, 0.06, 1}};
    const cmsFloat64Number params[] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    cmsToneCurve* curve = cmsBuildParametricToneCurve(nullptr, 4, params);
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(curve);
    return profile;
  }

  // Converts values scaled to 0..1 as doubles, using relative colorimetric intent and no
  // optimisation. Each result is clamped to 0..1 and rounded to a byte. The pixel count is
  // rgb.size() / 3, and both profiles and the transform are released before returning.
  static std::vector<uint8_t> convert(const std::string& icc, ColorSpace space, const std::vector<uint8_t>& rgb) {
    cmsHPROFILE in = cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    cmsHPROFILE out = output_profile(space);
    cmsHTRANSFORM transform =
        cmsCreateTransform(in, TYPE_RGB_DBL, out, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOOPTIMIZE);
    std::vector<double> in_values(rgb.begin(), rgb.end());
    for (double& v : in_values) v /= 255.0;
    std::vector<double> out_values(in_values.size());
    cmsDoTransform(transform, in_values.data(), out_values.data(), static_cast<cmsUInt32Number>(rgb.size() / 3));
    cmsDeleteTransform(transform);
    cmsCloseProfile(in);
    cmsCloseProfile(out);
    std::vector<uint8_t> bytes;
    for (const double v : out_values) bytes.push_back(static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)));
    return bytes;
  }
};

// The cube samples each channel at 0, 15, …, 255, which is eighteen values, so 5832 pixels cover
// the corners and inner colours.
TEST(ApplyColorTransform, AgreesWithLittleCmsOnRealProfiles) {
  std::vector<uint8_t> cube;
  for (int r = 0; r <= 255; r += 15) {
    for (int g = 0; g <= 255; g += 15) {
      for (int b = 0; b <= 255; b += 15) cube.insert(cube.end(), {uint8_t(r), uint8_t(g), uint8_t(b)});
    }
  }
  struct Case {
    const char* path;
    ColorSpace out;
  };
  const Case cases[] = {
      {"/usr/share/color/argyll/ref/sRGB.icm", ColorSpace::kDisplayP3},
      {"/usr/share/color/argyll/ref/DisplayP3.icm", ColorSpace::kSrgb},
      {"/usr/share/color/icc/colord/AdobeRGB1998.icc", ColorSpace::kSrgb},
      {"/usr/share/color/icc/colord/AdobeRGB1998.icc", ColorSpace::kDisplayP3},
      {"/usr/share/color/icc/colord/ProPhotoRGB.icc", ColorSpace::kSrgb},
      {"/usr/share/color/argyll/ref/Rec2020.icm", ColorSpace::kDisplayP3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.out == ColorSpace::kSrgb ? " to sRGB" : " to P3"));
    const std::string icc = test::read_file_bytes(c.path);
    const auto profile = parse_icc_profile({reinterpret_cast<const uint8_t*>(icc.data()), icc.size()});
    ASSERT_TRUE(profile);
    const ColorTransform transform = build_color_transform(*profile, c.out);
    // Each of these profiles must need a real conversion, so the comparison cannot pass by leaving
    // bytes unchanged.
    ASSERT_EQ(transform.kind, 1u);
    const auto ours = convert(transform, cube);
    const auto oracle = LittleCms::convert(icc, c.out, cube);
    int worst = 0;
    for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(int{ours[i]} - int{oracle[i]}));
    // The largest difference at any byte of the cube may be at most two codes.
    EXPECT_LE(worst, 2);
  }
}

}  // namespace
}  // namespace velumora::photos::decode
