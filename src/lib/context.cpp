#include "lib/context.h"

#include "platform/folders.h"

namespace velumora::lib {

AppContext generate_context(const web::AssetTable& assets) {
  AppContext context;
  context.product = ProductInfo{"Velumora", "1.3.0"};
  context.identifier = std::string(platform::kAppIdentifier);
  context.assets = &assets;
  return context;
}

}  // namespace velumora::lib
