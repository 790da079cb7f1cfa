#include "photos/decode/jpeg_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "photos/jpeg_fixture.h"

namespace velumora::photos::decode {
namespace {

ByteView view(const std::string& bytes) { return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}; }

TEST(ChooseDctScale, SmallestScaleThatCoversTheTarget) {
  struct Case {
    uint32_t width, height, target_width, target_height;
    uint32_t numerator, out_width, out_height;
  };
  const Case cases[] = {
      {4000, 3000, 500, 375, 1, 500, 375},
      {4000, 3000, 501, 375, 2, 1000, 750},
      {4000, 3000, 500, 376, 2, 1000, 750},
      {4000, 3000, 1001, 1, 4, 2000, 1500},
      {4000, 3000, 2001, 1, 8, 4000, 3000},
      {4000, 3000, 8000, 6000, 8, 4000, 3000},  // enlarged by the resize
      {4001, 3001, 501, 376, 1, 501, 376},      // ceil: 4001/8 = 500.125 gives 501
      {7, 5, 1, 1, 1, 1, 1},
      // One side of 1 pixel is 1 at every scale, so the decoder takes 1/8
      // for any wanted size; the other side then falls short at every
      // scale and the last try keeps the 1/8 output.
      {1, 4000, 1, 1000, 1, 1, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " to " << c.target_width << "x" << c.target_height);
    const DctScale s = choose_dct_scale(c.width, c.height, c.target_width, c.target_height);
    EXPECT_EQ(s.numerator, c.numerator);
    EXPECT_EQ(s.width, c.out_width);
    EXPECT_EQ(s.height, c.out_height);
  }
}

TEST(DecodeJpegScaled, GivesLibjpegsSamplesAtTheChosenScale) {
  for (const int components : {1, 3}) {
    for (const bool progressive : {false, true}) {
      SCOPED_TRACE(testing::Message() << components << " components, progressive " << progressive);
      test::JpegFixture fixture;
      fixture.width = 203;
      fixture.height = 97;
      fixture.components = components;
      fixture.progressive = progressive;
      const std::string file = test::make_jpeg(fixture);
      auto decoded = decode_jpeg_scaled(view(file), 203, 97, 50, 20, static_cast<uint32_t>(components));
      ASSERT_TRUE(decoded) << decoded.error().message;
      EXPECT_EQ(decoded->width, 51u);  // 2/8
      EXPECT_EQ(decoded->height, 25u);
      EXPECT_EQ(decoded->channels, static_cast<uint32_t>(components));
      const auto expected = test::decode_with_libjpeg(file, 2);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), decoded->bytes.begin(), decoded->bytes.end()));
    }
  }
}

TEST(DecodeJpegScaled, ProgressiveAtOneEighthStopsOnceItsCoefficientsAreFinal) {
  test::JpegFixture fixture;
  fixture.width = 203;
  fixture.height = 97;
  fixture.progressive = true;
  const std::string file = test::make_jpeg(fixture);
  const auto expected = test::decode_with_libjpeg(file, 1);
  // Whole, and cut before the luma's last refinement (the tenth scan of
  // libjpeg's simple progression): the 1/8 luma IDCT reads only the DC,
  // final after the seventh scan; the chroma's 2x2 IDCT needs the chroma
  // refinements of scans 8 and 9.
  size_t cut = 0;
  for (int scans = 0; scans < 10; ++scans) cut = file.find("\xFF\xDA", cut + 1);
  for (const std::string& input : {file, file.substr(0, cut) + "\xFF\xD9"}) {
    auto decoded = decode_jpeg_scaled(view(input), 203, 97, 20, 10, 3);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 26u);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), decoded->bytes.begin(), decoded->bytes.end()));
  }
  // Without the last chroma refinement the samples differ.
  size_t early = 0;
  for (int scans = 0; scans < 9; ++scans) early = file.find("\xFF\xDA", early + 1);
  auto partial = decode_jpeg_scaled(view(file.substr(0, early) + "\xFF\xD9"), 203, 97, 20, 10, 3);
  ASSERT_TRUE(partial);
  EXPECT_FALSE(std::equal(expected.begin(), expected.end(), partial->bytes.begin(), partial->bytes.end()));
  // The scan limit holds on this path too.
  EXPECT_FALSE(decode_jpeg_scaled(view(file), 203, 97, 20, 10, 3, DecodeLimits{uint64_t{1} << 30, 3}));
}

TEST(DecodeJpegScaled, FailsInsteadOfExiting) {
  test::JpegFixture rgb;
  rgb.width = 64;
  rgb.height = 48;
  const std::string good = test::make_jpeg(rgb);
  test::JpegFixture cmyk = rgb;
  cmyk.components = 4;
  std::string damaged = good;
  for (size_t i = 20; i < 200; ++i) damaged[i] = '\x5A';  // tables overwritten
  struct Case {
    const char* name;
    std::string file;
    uint32_t channels;
    bool ok;
  };
  const Case cases[] = {
      {"sound", good, 3, true},
      {"truncated inside the scan: a warning", good.substr(0, good.size() * 2 / 3), 3, true},
      {"CMYK", test::make_jpeg(cmyk), 3, false},
      {"RGB asked as grey", good, 1, false},
      {"damaged tables", damaged, 3, false},
      {"empty", "", 3, false},
      {"not a JPEG", "\x89PNG\r\n\x1a\nxxxxxxxxxxxxxxxxxxxxxx", 3, false},
      {"cut in the header", good.substr(0, 30), 3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto decoded = decode_jpeg_scaled(view(c.file), 64, 48, 64, 48, c.channels);
    EXPECT_EQ(decoded.ok(), c.ok);
  }
}

TEST(DecodeJpegScaled, CapsProgressiveScansAndDecoderMemory) {
  test::JpegFixture fixture;
  fixture.width = 640;
  fixture.height = 480;
  fixture.progressive = true;  // libjpeg's simple progression: 10 scans for colour
  const std::string file = test::make_jpeg(fixture);
  EXPECT_TRUE(decode_jpeg_scaled(view(file), 640, 480, 640, 480, 3, DecodeLimits{uint64_t{1} << 30, 10}));
  EXPECT_FALSE(decode_jpeg_scaled(view(file), 640, 480, 640, 480, 3, DecodeLimits{uint64_t{1} << 30, 9}));
  // The whole-image coefficient buffer alone takes 640 x 480 x 1.5 x 2 bytes.
  EXPECT_FALSE(decode_jpeg_scaled(view(file), 640, 480, 640, 480, 3, DecodeLimits{500'000, 256}));
  fixture.progressive = false;
  const std::string baseline = test::make_jpeg(fixture);
  EXPECT_TRUE(decode_jpeg_scaled(view(baseline), 640, 480, 640, 480, 3, DecodeLimits{500'000, 1}));
}

TEST(DecoderMemoryBytes, CoversWhatTheDecoderTakesForItselfAndNoMore) {
  test::JpegFixture fixture;
  fixture.width = 1280;
  fixture.height = 960;
  fixture.sample = [](uint32_t x, uint32_t y) { return test::test_pattern(x, y, 3); };
  const std::string baseline = test::make_jpeg(fixture);
  fixture.progressive = true;
  const std::string progressive = test::make_jpeg(fixture);
  // Coefficients of 4:2:0 at full size: 1.5 samples a pixel, 2 bytes each.
  const uint64_t coefficients = uint64_t{1280} * 960 * 3;
  struct Case {
    const char* name;
    const std::string& file;
    uint64_t at_least, at_most;
  };
  const Case cases[] = {
      {"baseline", baseline, kDecoderBaseBytes, kDecoderBaseBytes + 1280 * 3 * 64},
      {"progressive", progressive, kDecoderBaseBytes + coefficients, kDecoderBaseBytes + coefficients + 1280 * 3 * 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t bytes = decoder_memory_bytes(view(c.file));
    EXPECT_GE(bytes, c.at_least);
    EXPECT_LE(bytes, c.at_most);
    // Enough for the decoder at every scale, its limit set to it.
    for (const uint32_t target : {160u, 1280u}) {
      EXPECT_TRUE(decode_jpeg_scaled(view(c.file), 1280, 960, target, target * 3 / 4, 3, DecodeLimits{bytes, 256}));
    }
  }
  EXPECT_EQ(decoder_memory_bytes(view("not a jpeg")), kDecoderBaseBytes);
}

}  // namespace
}  // namespace velumora::photos::decode
