// The application context: the build's identity as one record, built once
// per start by generate_context on the start-up thread (lib/run.cpp) and
// kept by the application handle for the life of the process. Every value
// comes from what the build generated (config/app_identity.h,
// config/window_icon.h); nothing is read from a file. Read-only once built.
//
// The context carries no access-control list for a script bridge: the web
// view has none (no script message handler, no URI scheme of its own, no
// user script but the injected one; see platform/gtk_web_view.h), so no
// command of the window shell is reachable from the page, and the web
// application reaches the program only through the gated loopback server.
#pragma once

#include <string>
#include <string_view>

#include "base/semantic_version.h"
#include "config/window_icon.h"

namespace velumora::web {
struct AssetTable;
}

namespace velumora::lib {

// The configuration that the build sets.
struct AppConfig {
  std::string product_name;  // "Velumora"
  std::string version;       // the build's version text, "major.minor.patch"
  // "com.velumora.desktop": the window shell derives the data folder
  // ($XDG_DATA_HOME/identifier) and the configuration folder
  // ($XDG_CONFIG_HOME/identifier) from it, and names the window class after it.
  std::string identifier;
};

// What a package of the program says about it.
struct PackageInfo {
  std::string name;  // "Velumora": a copy of its own, not shared with AppConfig
  SemanticVersion version;
  std::string_view authors;       // "Tevarin"
  std::string_view description;   // "Velumora — vỏ desktop (GTK 3)"
  std::string_view package_name;  // "velumora"
};

// The product as the application menu shows it: its title and the About item.
struct ProductInfo {
  std::string name;  // "Velumora"
  SemanticVersion version;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  ProductInfo product;
  config::WindowIcon window_icon;           // static data, referred to in place
  const web::AssetTable* assets = nullptr;  // static data: the embedded web application
};

// Builds the context around the embedded asset table, which outlives it.
// Throws std::runtime_error when the build's version text is not a
// semantic version; run() then ends the process with status 101.
AppContext generate_context(const web::AssetTable& assets);

}  // namespace velumora::lib
