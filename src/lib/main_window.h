// The program's one window, "main": its launch address, its settings, the
// saved size and place it reopens with, and the script that tells the page,
// before its own scripts run, that it runs in the desktop edition and on
// what machine. Main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop_api/install.h"
#include "lib/app.h"

namespace velumora::lib {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

// "window.__VELUMORA_DESKTOP__={edition};window.velumoraMachine={machine};"
std::string desktop_init_script(unsigned cores, std::optional<double> memory_gb);

// True when ".window-state.json" in the configuration folder holds a "main"
// of integer width above 319 and integer height above 239.
bool has_usable_window_state(const std::filesystem::path& config_dir);

// After the saved state was restored: a window too small is reset and
// maximised; one whose top centre lies on no monitor is centred; then it is
// shown. Failed requests are ignored.
void place_restored_window(platform::Shell& shell);

// Creates the window "main" at the launch address.
Result<void> open_main_window(App& app, uint16_t port, std::string_view token, bool setup_window = false,
                              desktop_api::RunMode mode = desktop_api::RunMode::kApp);

}  // namespace velumora::lib
