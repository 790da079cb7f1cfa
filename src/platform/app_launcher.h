// Opens a file with one chosen application (the open-with list). On this
// system an application is a desktop entry file; the Linux implementation
// runs `gio launch ENTRY FILE` with an argument vector, never through a
// shell, and reaps it in the background. The caller checks both paths
// first (absolute, an existing entry file and photo file). Thread-safe.
#pragma once

#include <filesystem>

namespace velumora::platform {

class AppLauncher {
 public:
  virtual ~AppLauncher() = default;
  // True when the launching program was started; whether the application
  // then accepts the file is not observed.
  virtual bool launch(const std::filesystem::path& app, const std::filesystem::path& file) = 0;
};

AppLauncher& system_app_launcher();

}  // namespace velumora::platform
