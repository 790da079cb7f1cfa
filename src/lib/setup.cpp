#include "lib/setup.h"

#include <cstdlib>

#include "base/data_files.h"
#include "base/files.h"
#include "base/json_file.h"
#include "config/app_identity.h"
#include "config/build_constants.h"
#include "desktop_api/pickers.h"
#include "desktop_api/settings.h"
#include "files/folder_registry.h"
#include "files/part_files.h"
#include "lib/app_state.h"
#include "lib/delayed_exit.h"
#include "lib/main_window.h"
#include "lib/threads.h"
#include "memory/budget.h"
#include "photos/state.h"
#include "pool/thread_pool.h"
#include "update/state.h"
#include "update/sweep.h"
#include "web/assets.h"

namespace velumora::lib {
namespace {

using desktop_api::ApiState;

std::filesystem::path setup_data_dir() {
  std::error_code ec;
  std::filesystem::path tmp;
  if (const char* value = std::getenv("TMPDIR"); value != nullptr && value[0] != '\0') {
    tmp = value;
  } else {
    tmp = std::filesystem::temp_directory_path(ec);
    if (ec) tmp = "/tmp";
  }
  return tmp / "Velumora-setup-data";
}

std::filesystem::path install_dir_from_environment() {
  const char* local = std::getenv("LOCALAPPDATA");
  if (local == nullptr || local[0] == '\0') return {};
  return std::filesystem::path(local) / "Programs" / "Velumora";
}

std::string trim_trailing_slashes(std::string_view text) {
  while (text.ends_with('/')) text.remove_suffix(1);
  return std::string(text);
}

// The program's data folder, created when missing. The setup window keeps
// its own under the temporary folder.
Result<std::filesystem::path, platform::StartFailure> choose_data_dir(bool setup_window, platform::Shell& shell) {
  std::filesystem::path data_dir;
  if (setup_window) {
    data_dir = setup_data_dir();
  } else {
    auto resolved = shell.data_dir();
    if (!resolved) {
      return platform::StartFailure{platform::StartFailure::Step::kDataFolder, "", resolved.error().message};
    }
    data_dir = *resolved;
  }
  (void)create_folders(data_dir);
  return data_dir;
}

// The loopback server on the first free port of the plan; the setup window
// takes any port and logs no fallback.
Result<std::shared_ptr<server::HttpServer>, platform::StartFailure> bind_loopback_server(
    bool setup_window, const PortPlan& ports, const std::filesystem::path& data_dir) {
  const PortPlan plan = setup_window ? PortPlan{0, 1, {}, {}} : ports;
  return bind_by_plan(plan, data_dir, !setup_window);
}

// Sizes the shared pool from the settings as they stand at start; a pool
// that already exists stays as it is.
void size_shared_pool(const std::filesystem::path& data_dir, const platform::Machine& machine) {
  const Json settings_at_start = read_json_object_file(data_dir / "settings.json");
  const size_t workers = pool_size_for(desktop_api::setting_value(settings_at_start, "performance.mode"),
                                      machine.online_cpus().value_or(1));
  (void)call_or_die([workers] { return pool::install_process_pool(workers); });
}

// The program's one memory budget: a quarter of the memory it may use
// (physical memory, or its control group's limit when smaller), unless
// set.
std::shared_ptr<memory::MemoryBudget> make_memory_budget(App& app, std::optional<uint64_t> bytes) {
  const uint64_t capacity = bytes.value_or(memory::program_budget_for(platform::usable_memory_bytes(app.machine())));
  return memory::MemoryBudget::make(capacity, app.clock());
}

// The shared state, built with its export registry, so the export area is
// made ready first (emptied only by a run that holds the folder: another
// run's exports may be in it).
std::shared_ptr<AppState> make_app_state(const std::filesystem::path& data_dir, App& app,
                                         std::shared_ptr<memory::MemoryBudget> memory,
                                         std::shared_ptr<FolderClaim> claim) {
  auto data_files = std::make_shared<DataFiles>(std::move(claim));
  if (data_files->held_at_start()) prepare_export_area(data_dir / "export-tmp");
  return std::make_shared<AppState>(data_dir, app.clock(), app.random(), std::move(memory), std::move(data_files));
}

void set_install_context(ApiState& api, App& app, const std::filesystem::path& data_dir,
                         desktop_api::RunMode mode) {
  auto config_dir = app.shell().config_dir();
  api.install = desktop_api::InstallContext{install_dir_from_environment(), data_dir,
                                            config_dir ? *config_dir : std::filesystem::path(),
                                            app.context().config.identifier, mode};
}

// Without a valid key (the default build has none) nothing is swept, no
// timer runs and no check is ever made.
void set_up_update_service(ApiState& api, std::string_view key_base64, const std::filesystem::path& data_dir,
                           const update::Sleeper& sleeper) {
  api.update = update::make_update_state(key_base64, build::kSiteOrigin);
  if (api.update->key) {
    update::sweep_updates_folder(data_dir / "updates");
    spawn_or_die(update_timer_thread_main, api.update, sleeper);
  }
}

void set_proxy_fields(AppState& state, App& app) {
  state.api_base = trim_trailing_slashes(build::kApiOrigin);
  state.api_origin = std::string(build::kApiOrigin);
  state.client_tag = "desktop/" + std::string(config::kVersion) + "/macos";
  state.dev = false;
  state.secret_store = &app.secret_store();
}

void load_folders(ApiState& api) { files::load_folder_registry(api.folders); }

// Part files left by an earlier run are deleted on a thread of their own;
// the set keeps listing them in folder-parts.json until they are gone. A
// run that does not hold the folder leaves them: the list may be another
// run's, of writes in progress.
void start_leftover_part_cleanup(const std::shared_ptr<AppState>& state) {
  ApiState& api = state->api;
  if (!api.data_files->held_at_start()) return;
  auto leftovers = files::read_part_list(api.part_files);
  if (!leftovers) return;
  files::adopt_leftover_parts(api.part_files, std::move(*leftovers));
  spawn_or_die(cleanup_thread_main, std::shared_ptr<ApiState>(state, &api));
}

// The photo library, with a read-ahead budget from the memory the program
// may use, and the program's memory budget.
void load_photo_library(ApiState& api, const std::filesystem::path& data_dir, const platform::Machine& machine) {
  photos::PrefetchConfig prefetch;
  prefetch.budget = read_ahead_budget(platform::usable_memory_bytes(machine));
  photos::load_photo_state(api.photos, data_dir, prefetch, api.memory);
}

void load_settings(ApiState& api, const std::filesystem::path& data_dir) {
  api.settings.path = data_dir / "settings.json";
  api.settings.value = desktop_api::load_settings_file(api.settings.path, *api.settings.data_files);
}

// The pickers keep one busy flag per kind: one dialog of each kind at a time.
void bind_shell_callbacks(AppState& state, const std::shared_ptr<App>& app) {
  ApiState& api = state.api;
  auto picker_busy = std::make_shared<desktop_api::PickerBusy>();
  platform::Pickers* pickers = &app->pickers();
  api.pick_folder = [pickers, picker_busy](const std::string& prompt,
                                           const std::optional<std::filesystem::path>& default_folder) {
    return desktop_api::pick_folder_dialog(*pickers, *picker_busy, prompt, default_folder);
  };
  api.pick_app = [pickers, picker_busy](const std::string& prompt) {
    return desktop_api::pick_app_dialog(*pickers, *picker_busy, prompt);
  };
  api.request_exit = [handle = std::weak_ptr<App>(app)] { request_app_exit(handle); };
  const web::AssetTable* assets = app->context().assets;
  state.assets = [assets](std::string_view path) { return web::asset_lookup(*assets, path); };
}

void connect_platform_seams(ApiState& api, App& app, uint16_t port) {
  api.port = port;
  api.opener = &app.opener();
  api.machine = &app.machine();
  api.random = &app.random();
  api.file_manager = &app.file_manager();
  api.launcher = &app.launcher();
}

// The accept thread, running the gate over the server's requests.
void start_gate(const Startup& startup, uint16_t port) {
  spawn_or_die(server_thread_main,
               AcceptLoopState{startup.token, startup.server, startup.state,
                               std::make_shared<RequestSlots>(startup.server->limits()), port});
}

}  // namespace

Result<Startup, platform::StartFailure> prepare_startup(bool setup_window, desktop_api::RunMode mode,
                                                        const std::shared_ptr<App>& app, const SetupOptions& options) {
  auto data_dir = choose_data_dir(setup_window, app->shell());
  if (!data_dir) return data_dir.error();
  auto server = bind_loopback_server(setup_window, options.ports, *data_dir);
  if (!server) return server.error();
  size_shared_pool(*data_dir, app->machine());
  auto token = make_launch_token(app->random());
  if (!token) {
    (*server)->shutdown();
    return platform::StartFailure{platform::StartFailure::Step::kRandom, "", token.error().message};
  }

  std::shared_ptr<AppState> state =
      make_app_state(*data_dir, *app, make_memory_budget(*app, options.memory_budget), options.folder_claim);
  state->idle_trim = std::make_unique<memory::IdleTrim>(state->api.memory);
  set_install_context(state->api, *app, *data_dir, mode);
  set_up_update_service(state->api, setup_window ? std::string_view() : options.update_key_base64, *data_dir,
                        options.update_sleeper);
  set_proxy_fields(*state, *app);
  load_folders(state->api);
  start_leftover_part_cleanup(state);
  load_photo_library(state->api, *data_dir, app->machine());
  load_settings(state->api, *data_dir);
  bind_shell_callbacks(*state, app);
  connect_platform_seams(state->api, *app, (*server)->port());
  state->start_location = setup_window ? "/setup.html" : "/album";
  (void)app->manage(state);
  return Startup{std::move(*server), std::move(*token), std::move(state)};
}

Result<void, platform::StartFailure> run_setup(bool setup_window, desktop_api::RunMode mode,
                                               const std::shared_ptr<App>& app, const SetupOptions& options) {
  auto startup = prepare_startup(setup_window, mode, app, options);
  if (!startup) return startup.error();
  const uint16_t port = startup->server->port();
  start_gate(*startup, port);
  if (auto opened = open_main_window(*app, port, startup->token); !opened) {
    return platform::StartFailure{platform::StartFailure::Step::kWindow, "", opened.error().message};
  }
  return {};
}

}  // namespace velumora::lib
