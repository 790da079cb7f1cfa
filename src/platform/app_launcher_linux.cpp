#include "base/process.h"
#include "platform/app_launcher.h"

namespace velumora::platform {
namespace {

class GioLauncher final : public AppLauncher {
 public:
  bool launch(const std::filesystem::path& app, const std::filesystem::path& file) override {
    // Both paths are absolute, so neither can be read as an option.
    ProcessOptions options;
    options.null_stdin = true;
    return start_detached({"gio", "launch", app.native(), file.native()}, options).ok();
  }
};

}  // namespace

AppLauncher& system_app_launcher() {
  static GioLauncher launcher;
  return launcher;
}

}  // namespace velumora::platform
