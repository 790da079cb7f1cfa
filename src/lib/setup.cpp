#include "lib/setup.h"

#include <cstdlib>

#include "base/files.h"
#include "config/build_constants.h"
#include "files/folder_registry.h"
#include "files/part_files.h"
#include "desktop_api/pickers.h"
#include "desktop_api/settings.h"
#include "lib/app_state.h"
#include "lib/delayed_exit.h"
#include "lib/main_window.h"
#include "lib/threads.h"
#include "photos/state.h"
#include "pool/thread_pool.h"
#include "web/assets.h"

namespace velumora::lib {
namespace {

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

}  // namespace

Result<Startup> prepare_startup(bool setup_window, desktop_api::RunMode mode, const std::shared_ptr<App>& app,
                                const SetupOptions& options) {
  platform::Shell& shell = app->shell();

  // 1. Data folder.
  std::filesystem::path data_dir;
  if (setup_window) {
    data_dir = setup_data_dir();
  } else {
    auto resolved = shell.data_dir();
    if (!resolved) return resolved.error();
    data_dir = *resolved;
  }
  (void)create_folders(data_dir);

  // 2. Port.
  PortPlan plan = options.ports;
  if (setup_window) plan = PortPlan{0, 1, {}, {}};
  auto bound = bind_by_plan(plan, data_dir, !setup_window);
  if (!bound) return bound.error();
  std::shared_ptr<server::HttpServer> server = *bound;
  const uint16_t port = server->port();

  // 3. The shared pool; an existing one stays.
  const Json settings_at_start = desktop_api::read_json_object_file(data_dir / "settings.json");
  (void)pool::install_process_pool(pool_size_for(desktop_api::setting_value(settings_at_start, "performance.mode"),
                                                 app->machine().online_cpus().value_or(1)));

  // 4. Launch token.
  auto token = make_launch_token(app->random());
  if (!token) {
    server->shutdown();
    return fail("random", "không sinh được mã bí mật: " + token.error().message);
  }

  // 11 (first, because the registry is built with the state). Export area.
  prepare_export_area(data_dir / "export-tmp");
  auto state = std::make_shared<AppState>(data_dir, app->clock(), app->random());
  ApiState& api = state->api;

  // 5. Install context.
  auto config_dir = shell.config_dir();
  api.install = desktop_api::InstallContext{install_dir_from_environment(), data_dir,
                                            config_dir ? *config_dir : std::filesystem::path(),
                                            app->context().identifier, mode};

  // 6. Update service: no verifying key is built in yet, so it never checks.
  api.update = std::make_shared<update::UpdateState>();
  api.update->manifest_url = std::string(build::kSiteOrigin) + "/ban-cai/velumora-latest.json";

  // 7. Proxy fields.
  state->api_base = trim_trailing_slashes(build::kApiOrigin);
  state->api_origin = std::string(build::kApiOrigin);
  state->client_tag = "desktop/1.3.0/macos";
  state->dev = false;

  // 8. Folder registry.
  files::load_folder_registry(api.folders);

  // 9. Part files left by an earlier run: deleted on a thread of their own.
  // The set keeps listing them in folder-parts.json until they are gone.
  if (auto leftovers = files::read_part_list(api.part_files.file)) {
    files::adopt_leftover_parts(api.part_files, std::move(*leftovers));
    spawn_or_die(cleanup_thread_main, std::shared_ptr<ApiState>(state, &api));
  }

  // 10. Photo library, with a read-ahead budget from the machine's memory.
  photos::PrefetchConfig prefetch;
  prefetch.budget = read_ahead_budget(app->machine().memory_bytes());
  photos::load_photo_state(api.photos, data_dir, prefetch);

  // 12. Settings.
  api.settings.path = data_dir / "settings.json";
  api.settings.value = desktop_api::read_json_object_file(api.settings.path);

  // 13. Callbacks.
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
  state->assets = [assets](std::string_view path) { return web::asset_lookup(*assets, path); };

  // 14. Assemble.
  api.port = port;
  api.opener = &app->opener();
  api.machine = &app->machine();
  api.random = &app->random();
  api.file_manager = &app->file_manager();
  api.launcher = &app->launcher();
  state->start_location = setup_window ? "/setup.html" : "/album";
  (void)app->manage(state);
  return Startup{std::move(server), std::move(*token), std::move(state)};
}

Result<void> run_setup(bool setup_window, desktop_api::RunMode mode, const std::shared_ptr<App>& app,
                       const SetupOptions& options) {
  auto startup = prepare_startup(setup_window, mode, app, options);
  if (!startup) return startup.error();
  const uint16_t port = startup->server->port();

  // 15. The gate.
  spawn_or_die(server_thread_main, server::AcceptLoopState{startup->token, startup->server, startup->state,
                                                           std::make_shared<server::RequestSlots>(), port});

  // 16. The window.
  return open_main_window(*app, port, startup->token);
}

}  // namespace velumora::lib
