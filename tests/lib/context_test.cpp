/*
 * Checks that generate_context fills the identity, version and window icon from the build
 * configuration and the embedded assets. The version string must parse as a plain
 * major.minor.patch that formats back unchanged. The window icon must match the 32x32 bundle PNG,
 * decoded by libpng, pixel for pixel.
 */
#include "lib/context.h"

#include <gtest/gtest.h>
#include <png.h>

#include "base/files.h"
#include "config/app_identity.h"
#include "web/asset_table.h"

namespace velumora::lib {
namespace {

TEST(AppContext, CarriesTheBuildsIdentity) {
  const AppContext context = generate_context(web::embedded_assets());
  EXPECT_EQ(context.config.product_name, "Velumora");
  EXPECT_EQ(context.config.identifier, "com.velumora.desktop");
  EXPECT_EQ(context.config.version, config::kVersion);
  EXPECT_EQ(context.assets, &web::embedded_assets());

  // The one version of the build, parsed: major.minor.patch and nothing more.
  const auto version = parse_semantic_version(config::kVersion);
  ASSERT_TRUE(version.has_value());
  EXPECT_TRUE(version->pre_release.empty());
  EXPECT_TRUE(version->build.empty());
  EXPECT_EQ(format_semantic_version(*version), config::kVersion);
  EXPECT_EQ(context.package.version, *version);
  EXPECT_EQ(context.product.version, *version);

  EXPECT_EQ(context.package.name, "Velumora");
  EXPECT_NE(context.package.name.data(), context.config.product_name.data());  // a copy of its own
  EXPECT_EQ(context.package.authors, "Tevarin");
  EXPECT_EQ(context.package.description, "Velumora — vỏ desktop (GTK 3)");
  EXPECT_EQ(context.package.package_name, "velumora");
  EXPECT_EQ(context.product.name, "Velumora");
}

uint8_t alpha_at(const config::WindowIcon& icon, unsigned x, unsigned y) {
  // Pixels are four bytes each in row order with alpha last, so (3, 16) is byte (16 * 32 + 3) * 4
  // + 3 = 2063.
  return icon.rgba[(size_t{y} * icon.width + x) * 4 + 3];
}

TEST(AppContext, WindowIconIsTheDecoded32PixelIconWithTransparentCorners) {
  const config::WindowIcon icon = generate_context(web::embedded_assets()).window_icon;
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  // 32 * 32 pixels * 4 bytes = 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba.data(), config::default_window_icon().rgba.data());  // static data, not a copy
  for (const auto& [x, y] : {std::pair{0u, 0u}, {31u, 0u}, {0u, 31u}, {31u, 31u}}) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    EXPECT_EQ(alpha_at(icon, x, y), 0);
  }
  EXPECT_EQ(alpha_at(icon, 16, 16), 255);
  EXPECT_EQ(alpha_at(icon, 3, 16), 255);  // the rounded square reaches the edges' middle

  // The very pixels of the bundle icon, read back by libpng.
  const auto file = read_file(std::filesystem::path(VELUMORA_TEST_ICONS) / "32x32.png");
  ASSERT_TRUE(file);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // libpng's simplified API: begin reads the header, then the format is set to RGBA so the decoded
  // layout matches icon.rgba, and PNG_IMAGE_SIZE sizes the buffer for that format.
  ASSERT_TRUE(png_image_begin_read_from_memory(&image, file->data(), file->size()));
  image.format = PNG_FORMAT_RGBA;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  // A row stride of 0 asks for tightly packed rows, the same layout as icon.rgba.
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
  EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), icon.rgba.begin(), icon.rgba.end()));
}

}  // namespace
}  // namespace velumora::lib
