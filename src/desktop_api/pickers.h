// The folder and application pickers behind the routes folders/pick and
// photos/apps/add: one dialog of a kind at a time, the prompt and the
// starting folder prepared, and the dialog's answer cleaned into a path.
// ApiState holds them as callbacks (start-up binds them to the platform's
// Pickers). Each call runs on the request thread that asked and blocks it
// until the dialog closes; no lock is held meanwhile.
#pragma once

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/pickers.h"

namespace velumora::desktop_api {

// Whether a dialog of each kind is open. The two kinds are independent.
struct PickerBusy {
  std::atomic<bool> folder{false};
  std::atomic<bool> app{false};
};

// Shows the folder chooser at `default_folder` when that is an existing
// folder, else at $HOME/Pictures when that is one, else wherever the
// chooser opens. None when the user cancelled, when a folder dialog is
// already open, or when no dialog could be shown.
std::optional<std::filesystem::path> pick_folder_dialog(platform::Pickers& pickers, PickerBusy& busy,
                                                        const std::string& prompt,
                                                        const std::optional<std::filesystem::path>& default_folder);

// Shows the application chooser; none as above.
std::optional<std::filesystem::path> pick_app_dialog(platform::Pickers& pickers, PickerBusy& busy,
                                                     const std::string& prompt);

// The prompt with every double quote and backslash removed: the macOS
// dialogs take it inside a script's string literal, and the prompt reads the
// same on every system.
std::string applescript_escape(std::string_view text);

// The starting folder as the chooser gets it: the default folder when it is
// an existing folder, else `home`/Pictures when `home` is valid UTF-8 and
// that is an existing folder; none when neither, or when the text holds a
// double quote or a backslash.
std::optional<std::string> dialog_start_folder(const std::optional<std::filesystem::path>& default_folder,
                                               const char* home);

// The path in a dialog's answer: the one line end the dialog adds removed
// (a name ending in a space keeps it), then every trailing "/". None for an
// empty result (a cancelled dialog, or "/") and for text that is not valid
// UTF-8.
std::optional<std::filesystem::path> clean_dialog_answer(std::string_view answer);

}  // namespace velumora::desktop_api
