#include "lib/context.h"

#include "config/build_constants.h"
#include "platform/folders.h"

namespace velumora::lib {

AppContext generate_context(const web::AssetTable& assets) {
  AppContext context;
  context.product = ProductInfo{"Velumora", std::string(build::kVersion)};
  context.identifier = std::string(platform::kAppIdentifier);
  context.assets = &assets;
  return context;
}

}  // namespace velumora::lib
