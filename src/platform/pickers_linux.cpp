// zenity's file chooser in place of the macOS choose-folder and
// choose-file dialogs, for a program without a window (the window shell
// has its own, platform/gtk_pickers.h). The application chooser opens the folder of desktop
// entries and offers only "*.desktop" files: a desktop entry is what names
// an installed application on Linux, as an application bundle does on
// macOS, and it is what the open-with list can later start.
#include <cstdlib>
#include <string>
#include <vector>

#include "base/process.h"
#include "platform/pickers.h"

namespace velumora::platform {
namespace {

constexpr const char* kApplicationsFolder = "/usr/share/applications/";

bool has_display() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return true;
  }
  return false;
}

// Runs zenity to its end; no time limit, as the user may take any time.
std::optional<std::string> run_dialog(const std::vector<std::string>& argv) {
  if (!has_display()) return std::nullopt;
  ProcessOptions options;
  options.null_stdin = true;
  options.null_stderr = true;
  auto result = run_process_capture(argv, 1 << 20, options);
  if (!result) return std::nullopt;
  return std::move(result->output);
}

class ZenityPickers final : public Pickers {
 public:
  std::optional<std::string> choose_folder(const std::string& prompt,
                                           const std::optional<std::string>& start) override {
    std::vector<std::string> argv = {"zenity", "--file-selection", "--directory", "--title=" + prompt};
    // The trailing "/" opens the chooser inside the folder, not beside it.
    if (start) argv.push_back("--filename=" + *start + "/");
    return run_dialog(argv);
  }

  std::optional<std::string> choose_application(const std::string& prompt) override {
    return run_dialog({"zenity", "--file-selection", "--title=" + prompt,
                       std::string("--filename=") + kApplicationsFolder, "--file-filter=*.desktop"});
  }
};

}  // namespace

Pickers& zenity_pickers() {
  static ZenityPickers pickers;
  return pickers;
}

}  // namespace velumora::platform
