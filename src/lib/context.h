// The application's build-time identity, built once per start on a thread
// with a large stack and handed to the window shell.
#pragma once

#include <string>

namespace velumora::web {
struct AssetTable;
}

namespace velumora::lib {

struct ProductInfo {
  std::string name;     // "Velumora"
  std::string version;  // "1.3.0"
};

struct AppContext {
  ProductInfo product;
  std::string identifier;  // "com.velumora.desktop": names the data and configuration folders
  const web::AssetTable* assets = nullptr;  // the embedded web application
};

AppContext generate_context(const web::AssetTable& assets);

}  // namespace velumora::lib
