// What the install routes know about this installation. The program always
// runs in its normal mode (RunMode::kApp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace velumora::desktop_api {

enum class RunMode : uint8_t { kApp = 0, kInstall = 1, kUninstall = 2 };

struct InstallContext {
  std::filesystem::path install_dir;  // empty unless LOCALAPPDATA is set
  std::filesystem::path data_dir;
  std::filesystem::path config_dir;   // empty when the shell cannot tell
  std::string identifier;
  RunMode mode = RunMode::kApp;
};

}  // namespace velumora::desktop_api
