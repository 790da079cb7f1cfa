// The system's choosers: a folder chooser and an application chooser. Each
// call shows one modal dialog and blocks the calling thread until the user
// answers. The caller (desktop_api/pickers.h) keeps one dialog of a kind at
// a time and cleans prompts and answers; a backend only shows the dialog.
//
// Two implementations, chosen with the window shell (platform/backends.h):
// in the window, GTK's file chooser over it (platform/gtk_pickers.h);
// without a window, zenity, run with an argument vector (never through a
// shell) and its standard output read; without zenity or without a display
// every call answers none, as a cancelled dialog. Thread-safe.
#pragma once

#include <optional>
#include <string>

namespace velumora::platform {

class Pickers {
 public:
  virtual ~Pickers() = default;
  // Shows a folder chooser titled `prompt`, opened in `start` when given.
  // Answers what the dialog printed (the chosen path and a line end), or
  // none when no dialog could be shown. A cancelled dialog prints nothing.
  virtual std::optional<std::string> choose_folder(const std::string& prompt,
                                                   const std::optional<std::string>& start) = 0;
  // The same for an application.
  virtual std::optional<std::string> choose_application(const std::string& prompt) = 0;
};

// zenity's choosers, for a program without a window.
Pickers& zenity_pickers();

}  // namespace velumora::platform
