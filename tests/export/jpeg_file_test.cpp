// Whole JPEG files, header and EOI written around the bands as the web
// application does, decoded by libjpeg.
#include <gtest/gtest.h>

#include "export/export_fixture.h"
#include "export/jpeg.h"
#include "export/jpeg_file.h"

namespace velumora::exporting {
namespace {

using Bytes = std::vector<uint8_t>;

struct FileCase {
  uint32_t width;
  uint32_t height;
  double quality;
  std::vector<uint32_t> band_starts;  // first rows of the bands, from 0
  double min_psnr;                    // dB
};

// The floors follow the quantisation steps. At quality 1 every step is 1,
// so only rounding is lost (about ±0.5 per coefficient and sample): well
// above 45 dB. At 0.9 the steps are a fifth of Tables K.1/K.2 (3 to 24),
// at 0.5 the tables themselves (10 to 121), at 0.1 five times them: the
// fixture's small noise goes first, then its texture.
const FileCase kFileCases[] = {
    {64, 48, 1.0, {0}, 46.0},
    {61, 83, 0.9, {0, 8, 40, 80}, 36.0},
    {1, 30, 0.9, {0, 16}, 36.0},
    {9, 1, 0.9, {0}, 36.0},
    {200, 203, 0.5, {0, 64, 128, 192}, 33.0},  // restart numbers wrap from RST7 to RST0
    {97, 64, 0.1, {0, 8, 16, 24, 32, 40, 48, 56}, 24.0},
};

TEST(JpegFile, DecodesWithoutWarningsAndCloseToTheSource) {
  for (const FileCase& c : kFileCases) {
    for (size_t workers : {size_t{1}, size_t{16}}) {
      SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " quality " +
                   std::to_string(c.quality) + ", workers " + std::to_string(workers));
      const Bytes rgb = test::photo_like_rgb(c.width, c.height, c.height);
      // Through the colour conversion, as bands arrive: RGBA with an
      // identity table.
      const auto table = test::identity_u8_table(8);
      std::vector<Bytes> bands;
      for (size_t i = 0; i < c.band_starts.size(); ++i) {
        const uint32_t y = c.band_starts[i];
        const uint32_t end = i + 1 < c.band_starts.size() ? c.band_starts[i + 1] : c.height;
        const std::span<const uint8_t> rows(rgb.data() + size_t{y} * c.width * 3, size_t{end - y} * c.width * 3);
        auto& pool = test::test_pool(workers);
        const RgbBand band = convert_band_u8(pool, *table, test::rgba_of(rows, y));
        bands.push_back(encode_jpeg_band(pool, band, c.width, end - y, c.quality, y / 8, (c.height + 7) / 8));
      }
      const std::string file = test::assemble_jpeg(c.width, c.height, c.quality, bands);
      const test::JpegDecoded decoded =
          test::decode_jpeg({reinterpret_cast<const uint8_t*>(file.data()), file.size()});
      ASSERT_TRUE(decoded.ok);
      EXPECT_EQ(decoded.warnings, 0) << decoded.first_warning;
      EXPECT_EQ(decoded.width, c.width);
      EXPECT_EQ(decoded.height, c.height);
      const double quality_db = test::psnr(rgb, decoded.rgb);
      EXPECT_GT(quality_db, c.min_psnr);
    }
  }
}

// libjpeg notices a restart marker out of its sequence: the check above
// would catch markers numbered by band instead of by image row.
TEST(JpegFile, AWrongRestartNumberIsNoticed) {
  const Bytes rgb = test::photo_like_rgb(16, 32, 5);
  const size_t half = 16 * 16 * 3;
  const RgbBand top = test::band8(std::span(rgb).first(half));
  const RgbBand bottom = test::band8(std::span(rgb).subspan(half));
  // Rows 16 to 31 encoded as if they were rows 0 to 15: RST0, RST1 again.
  auto& pool = test::test_pool(2);
  const std::vector<Bytes> bands = {encode_jpeg_band(pool, top, 16, 16, 0.9, 0, 4),
                                    encode_jpeg_band(pool, bottom, 16, 16, 0.9, 0, 4)};
  const std::string file = test::assemble_jpeg(16, 32, 0.9, bands);
  const test::JpegDecoded decoded = test::decode_jpeg({reinterpret_cast<const uint8_t*>(file.data()), file.size()});
  EXPECT_GT(decoded.warnings, 0);
}

}  // namespace
}  // namespace velumora::exporting
