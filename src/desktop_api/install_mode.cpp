/*
 * Builds the JSON object that the "install/mode" route returns, reading settings.json and
 * folders.json from the data folder. Only uninstall mode looks up the library folder, and only
 * install mode searches for a previous installation.
 */
#include "desktop_api/install.h"

#include "base/json_file.h"
#include "base/text.h"
#include "desktop_api/install_paths.h"
#include "desktop_api/settings.h"

namespace velumora::desktop_api {
namespace {

namespace fs = std::filesystem;

// The library folder as stored in folders.json when it lies outside the data
// folder (which an uninstallation with removeData takes along); null when it
// is inside, or when either file does not name it.
Json library_outside(const fs::path& data_dir) {
  const Json settings = read_json_object_file(data_dir / "settings.json");
  const Json* id = setting_value(settings, "storage.libraryFolder");
  // The setting holds a folder id, not a path; a missing, non-string or empty id gives null.
  if (id == nullptr || !id->is_string() || id->get_ref<const std::string&>().empty()) return nullptr;
  const Json folders = read_json_object_file(data_dir / "folders.json");
  const auto entry = folders.find(id->get_ref<const std::string&>());
  if (entry == folders.end() || !entry->is_string()) return nullptr;
  const std::string& path = entry->get_ref<const std::string&>();
  if (path.empty() || to_windows_path(path).starts_with(to_windows_path(data_dir) + "\\")) return nullptr;
  return path;
}

}  // namespace

std::string_view run_mode_text(RunMode mode) {
  switch (mode) {
    case RunMode::kApp:
      return "app";
    case RunMode::kInstall:
      return "install";
    case RunMode::kUninstall:
      return "uninstall";
  }
  // Reached only for a value outside the three enumerators, which falls back to "app".
  return "app";
}

Json install_mode_info(const InstallContext& context) {
  const auto language = read_language_setting(context.data_dir);
  Json info = Json::object();
  info["dataDir"] = utf8_lossy(context.data_dir.native());
  info["installDir"] = utf8_lossy(context.install_dir.native());
  info["installedVersion"] = nullptr;
  info["language"] = language ? Json(*language) : Json(nullptr);
  info["libraryOutside"] = context.mode == RunMode::kUninstall ? library_outside(context.data_dir) : Json(nullptr);
  info["mode"] = run_mode_text(context.mode);
  // Outside install mode no search is made, and the value is false.
  info["oldNsis"] = context.mode == RunMode::kInstall && find_old_install(context.install_dir).has_value();
  info["version"] = kInstalledVersion;
  return info;
}

}  // namespace velumora::desktop_api
