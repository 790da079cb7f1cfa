#include "fonts/font_folders.h"

#include <fontconfig/fontconfig.h>

#include <cstdlib>

#include "base/text.h"

namespace velumora::fonts {
namespace {

// A configuration of our own, loaded without scanning fonts: it shares
// nothing with the web view's current one (which a request thread must not
// rely on) and names the configured folders; the walk finds their
// subfolders itself.
std::vector<std::filesystem::path> fontconfig_font_folders() {
  std::vector<std::filesystem::path> folders;
  FcConfig* config = FcInitLoadConfig();
  if (config == nullptr) return folders;
  if (FcStrList* list = FcConfigGetFontDirs(config); list != nullptr) {
    while (const FcChar8* folder = FcStrListNext(list)) {
      folders.emplace_back(reinterpret_cast<const char*>(folder));
    }
    FcStrListDone(list);
  }
  FcConfigDestroy(config);
  return folders;
}

}  // namespace

std::vector<std::filesystem::path> system_font_folders() {
  std::vector<std::filesystem::path> folders = fontconfig_font_folders();
  if (!folders.empty()) return folders;
  const char* home = std::getenv("HOME");
  return fallback_font_folders(home != nullptr ? std::optional<std::string_view>(home) : std::nullopt);
}

std::vector<std::filesystem::path> fallback_font_folders(std::optional<std::string_view> home) {
  std::vector<std::filesystem::path> folders{"/usr/share/fonts", "/usr/local/share/fonts"};
  if (home && !home->empty() && is_valid_utf8(*home)) {
    const std::filesystem::path base(*home);
    folders.push_back(base / ".local/share/fonts");
    folders.push_back(base / ".fonts");
  }
  return folders;
}

}  // namespace velumora::fonts
