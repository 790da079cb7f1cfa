// The application menu, its events, and what a second launch does. The menu
// is built once at start-up in the language that settings.json asks for
// (English for "en", Vietnamese otherwise); its one item of the program's
// own, quit, goes through the close guard. Main thread.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "lib/app.h"
#include "platform/shell.h"

namespace velumora::lib {

inline constexpr std::string_view kQuitItemId = "velumora-quit";
inline constexpr std::string_view kQuitAccelerator = "CmdOrCtrl+Q";

// The menu's texts, indexed the same way in both languages.
using MenuLabels = std::array<std::string_view, 17>;
const MenuLabels& english_menu_labels();
const MenuLabels& vietnamese_menu_labels();

// The labels for a "general.language" value (absent: none set).
const MenuLabels& menu_labels_for(const std::optional<std::string>& language);

// Application, Edit and Window menus. Fails when the data folder cannot be
// resolved.
Result<platform::Menu> build_app_menu(App& app);

// Quit (through the close guard) for the quit item; other items act alone.
void on_menu_event(App& app, std::string_view id);

// A second launch: brings the window "main" forward.
void focus_main_window(App& app, const std::vector<std::string>& args, const std::string& working_dir);

}  // namespace velumora::lib
