// The program's own per-user installer and uninstaller for a Windows-style
// installation, and what the setup page learns about it through the
// "install/" routes. Which procedure may act depends on the run mode fixed
// at start-up; this build always runs in the normal mode (RunMode::kApp), so
// only `install_mode_info` is ever reached with data. The procedures run on
// their route's request thread, wait for each external tool in turn and take
// no lock. Failures are Error values whose code is the route's reason text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "config/app_identity.h"

namespace velumora::desktop_api {

// One byte; `run_mode_text` gives "app", "install" and "uninstall".
enum class RunMode : uint8_t { kApp = 0, kInstall = 1, kUninstall = 2 };

std::string_view run_mode_text(RunMode mode);

// Fixed at start-up; never changes while the program runs.
struct InstallContext {
  std::filesystem::path install_dir;  // LOCALAPPDATA/Programs/Velumora; empty unless LOCALAPPDATA is set
  std::filesystem::path data_dir;     // holds settings.json, folders.json, shell.log
  std::filesystem::path config_dir;   // empty when the shell cannot tell
  std::string identifier;             // last component a removable data or config folder carries
  RunMode mode = RunMode::kApp;
};

// The version the installer reports and registers: the build's.
inline constexpr std::string_view kInstalledVersion = config::kVersion;

// The object of "install/mode": dataDir, installDir, installedVersion (null),
// language (from settings.json, or null), libraryOutside (uninstall mode
// only: the library folder as stored in folders.json when it lies outside
// the data folder, else null), mode, oldNsis (install mode only: whether a
// previous installation was found), version. Reads files; never fails.
Json install_mode_info(const InstallContext& context);

// Installs the running program into the install folder: copies it there as
// "Velumora.exe", makes the Start Menu (and, when asked, desktop) shortcuts,
// writes the uninstall entry and removes a previous installation. Codes:
// "mode" (not install mode, or no install folder), "disk" (own file unknown,
// folder not created, storage full while copying), "busy" (the target could
// not be written or replaced), "registry" (an uninstall value not written).
// A shortcut that cannot be made is logged to shell.log and does not fail.
Result<void> install_app(const InstallContext& context, bool desktop_shortcut);

// Removes the shortcuts and the uninstall entry and stops other running
// copies from the install folder. Codes: "mode" (not uninstall mode), "path"
// (the install folder is not LOCALAPPDATA/Programs/Velumora). On success,
// the folders that belong to the installation (the install folder, and with
// `remove_data` the data and configuration folders when they sit where the
// program puts them); none of them is removed here.
Result<std::vector<std::filesystem::path>> uninstall_app(const InstallContext& context, bool remove_data);

// Starts install_dir/"Velumora.exe" in that folder without waiting; a
// failure to start is ignored.
void launch_installed_app(const std::filesystem::path& install_dir);

// LOCALAPPDATA/"Velumora" when it holds the regular files "velumora.exe"
// and "uninstall.exe" (links followed) and is not the install folder itself;
// none otherwise, and when LOCALAPPDATA is unset or empty.
std::optional<std::filesystem::path> find_old_install(const std::filesystem::path& install_dir);

// Removes a previous installation: the whole folder when it is exactly
// LOCALAPPDATA/"Velumora" (links inside are removed, never followed), else
// only its two program files and then the folder if it is empty. Every
// failure is ignored.
void remove_old_install(const std::filesystem::path& folder);

struct ShortcutFolders {
  std::filesystem::path start_menu;              // APPDATA/Microsoft/Windows/Start Menu/Programs
  std::optional<std::filesystem::path> desktop;  // USERPROFILE/Desktop; none when USERPROFILE is unset or empty
};

// Where the shortcuts go, from the environment. Without APPDATA the Start
// Menu folder is the relative path Microsoft/Windows/Start Menu/Programs.
ShortcutFolders shortcut_paths();

}  // namespace velumora::desktop_api
