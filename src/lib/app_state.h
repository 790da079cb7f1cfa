// The one shared state of the running program. Built once by the setup step
// before any other thread can see it, then shared by counted reference among
// the window shell's handlers, the accept thread and every request thread
// until the process ends. Fields never change after construction; each
// sub-record that changes guards itself with its own mutex or atomics.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_api/busy.h"
#include "files/folders.h"
#include "desktop_api/install.h"
#include "desktop_api/settings.h"
#include "export/registry.h"
#include "photos/state.h"
#include "platform/app_launcher.h"
#include "platform/clock.h"
#include "platform/file_manager.h"
#include "platform/machine.h"
#include "platform/opener.h"
#include "platform/random.h"
#include "update/state.h"

namespace velumora::lib {

// Embedded-asset getter: a path without its leading "/" → the file's bytes.
using AssetGetter = std::function<std::optional<std::string>(std::string_view path)>;

// One-operation callbacks into the window shell; callable from any thread.
using FolderPicker =
    std::function<std::optional<std::filesystem::path>(const std::string& prompt,
                                                       const std::optional<std::filesystem::path>& default_folder)>;
using AppPicker = std::function<std::optional<std::filesystem::path>(const std::string& prompt)>;
using ExitCallback = std::function<void()>;

// The desktop services' part of the state; handed whole to their routes.
struct ApiState {
  ApiState(const std::filesystem::path& data_dir, const platform::Clock& clock, platform::RandomSource& random)
      : folders(data_dir),
        part_files(data_dir),
        exports(data_dir / "export-tmp", clock, random),
        clock(&clock) {}

  files::FolderRegistry folders;  // knows folders.json
  files::PartFileSet part_files;  // knows folder-parts.json
  exporting::ExportRegistry exports;
  desktop_api::SettingsStore settings;
  desktop_api::InstallContext install;
  photos::PhotoState photos;
  FolderPicker pick_folder;
  AppPicker pick_app;
  ExitCallback request_exit;
  std::shared_ptr<update::UpdateState> update;
  desktop_api::BusyState busy;
  uint16_t port = 0;

  // Platform seams the routes use; owned by the application, never null.
  platform::Opener* opener = nullptr;
  const platform::Machine* machine = nullptr;
  platform::RandomSource* random = nullptr;
  const platform::Clock* clock = nullptr;
  platform::FileManager* file_manager = nullptr;
  platform::AppLauncher* launcher = nullptr;
};

struct AppState {
  AppState(const std::filesystem::path& data, const platform::Clock& clock, platform::RandomSource& random)
      : data_dir(data), api(data, clock, random) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  std::string api_base;    // origin of the remote web service, no trailing "/"
  std::string api_origin;  // Origin header sent upstream
  std::string client_tag;  // "desktop/1.3.0/macos"
  std::filesystem::path data_dir;
  bool dev = false;
  ApiState api;
  std::string start_location = "/album";  // target of the launch redirect
  AssetGetter assets;
};

}  // namespace velumora::lib
