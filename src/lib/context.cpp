/*
 * Builds the application context once from the build's generated identity constants and the
 * embedded asset table. The version text is parsed into a semantic version here, and a failed
 * parse throws.
 */
#include "lib/context.h"

#include <stdexcept>

#include "config/app_identity.h"

namespace velumora::lib {
namespace {

constexpr std::string_view kAuthors = "Tevarin";
// The product name, an em dash and what this build is: the desktop shell
// on GTK 3.
constexpr std::string_view kDescription = "Velumora — vỏ desktop (GTK 3)";

SemanticVersion build_version() {
  auto version = parse_semantic_version(config::kVersion);
  // The version text is a build constant, so a parse failure means the build itself is broken. The
  // exception reaches the caller instead of a default version being used.
  if (!version) throw std::runtime_error("the build's version is not a semantic version");
  return std::move(*version);
}

}  // namespace

AppContext generate_context(const web::AssetTable& assets) {
  AppContext context;
  context.config = AppConfig{std::string(config::kProductName), std::string(config::kVersion),
                             std::string(config::kIdentifier)};
  context.assets = &assets;
  // Parsed once and copied into both the package and product records, so both always carry the
  // same version.
  const SemanticVersion version = build_version();
  context.package = PackageInfo{std::string(config::kProductName), version, kAuthors, kDescription,
                                config::kPackageName};
  context.product = ProductInfo{std::string(config::kProductName), version};
  context.window_icon = config::default_window_icon();
  return context;
}

}  // namespace velumora::lib
