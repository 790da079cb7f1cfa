// The program's one window, "main": its launch address and the script that
// tells the page, before its own scripts run, that it runs in the desktop
// edition and what machine it runs on.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "lib/app.h"

namespace velumora::lib {

// "window.__VELUMORA_DESKTOP__={edition};window.velumoraMachine={machine};"
std::string desktop_init_script(unsigned cores, std::optional<double> memory_gb);

// Creates the window "main" at the launch address. Main thread.
Result<void> open_main_window(App& app, uint16_t port, std::string_view token);

}  // namespace velumora::lib
