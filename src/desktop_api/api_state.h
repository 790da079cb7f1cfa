// The desktop services' record: what the "/__desktop/" routes share. Made
// with the application's state and filled in, field by field, by the setup
// step before any request can see it; once requests are served no field is
// assigned again, and each sub-record that changes guards itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/data_files.h"
#include "desktop_api/busy.h"
#include "desktop_api/install.h"
#include "desktop_api/settings.h"
#include "export/registry.h"
#include "files/folders.h"
#include "memory/budget.h"
#include "photos/state.h"
#include "platform/app_launcher.h"
#include "platform/clock.h"
#include "platform/file_manager.h"
#include "platform/machine.h"
#include "platform/opener.h"
#include "platform/random.h"
#include "update/state.h"

namespace velumora::desktop_api {

// One-operation callbacks into the window shell; callable from any thread.
using FolderPicker =
    std::function<std::optional<std::filesystem::path>(const std::string& prompt,
                                                       const std::optional<std::filesystem::path>& default_folder)>;
using AppPicker = std::function<std::optional<std::filesystem::path>(const std::string& prompt)>;
using ExitCallback = std::function<void()>;

// Handed whole to the routes through the dispatcher; helpers below the
// routes take only the records they use.
struct ApiState {
  ApiState(const std::filesystem::path& data_dir, const platform::Clock& clock, platform::RandomSource& random,
           std::shared_ptr<memory::MemoryBudget> memory_budget, std::shared_ptr<DataFiles> data_file_rules)
      : memory(std::move(memory_budget)),
        data_files(std::move(data_file_rules)),
        folders(data_dir, data_files),
        part_files(data_dir, data_files),
        exports(data_dir / "export-tmp", clock, random, memory),
        settings(data_files),
        photos(data_files),
        clock(&clock) {}

  // The program's one memory budget, shared with the export registry and
  // the photo library; never null.
  const std::shared_ptr<memory::MemoryBudget> memory;
  // Whether this run may write its data files: every record below that
  // mirrors one writes it through this. Never null.
  const std::shared_ptr<DataFiles> data_files;

  files::FolderRegistry folders;  // knows folders.json
  files::PartFileSet part_files;  // knows folder-parts.json
  exporting::ExportRegistry exports;
  SettingsStore settings;
  InstallContext install;
  photos::PhotoState photos;
  FolderPicker pick_folder;
  AppPicker pick_app;
  ExitCallback request_exit;
  std::shared_ptr<update::UpdateState> update;
  BusyState busy;
  uint16_t port = 0;

  // Platform seams the routes use; owned by the application, never null.
  platform::Opener* opener = nullptr;
  const platform::Machine* machine = nullptr;
  platform::RandomSource* random = nullptr;
  const platform::Clock* clock = nullptr;
  platform::FileManager* file_manager = nullptr;
  platform::AppLauncher* launcher = nullptr;
};

}  // namespace velumora::desktop_api
