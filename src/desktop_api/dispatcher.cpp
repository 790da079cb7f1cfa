/*
 * Routes each "/__desktop/" request to a handler. Streaming paths are refused here, "export/" goes
 * to the export writer's own op table, and "photos/" and "settings" go to fixed tables. The rest
 * depends on the run mode: outside RunMode::kApp only "info" and the install routes answer, while
 * in app mode the update and install routes share one table and everything else uses the main
 * table. Each table lookup answers 404 for an unknown name and 405 for a known name with another
 * method.
 */
#include "desktop_api/dispatcher.h"

#include <span>

#include "desktop_api/api_state.h"
#include "desktop_api/error_replies.h"
#include "desktop_api/routes.h"
#include "desktop_api/streaming_routes.h"
#include "desktop_api/export_routes.h"
#include "http/helpers.h"
#include "pool/thread_pool.h"

namespace velumora::desktop_api {
namespace {

constexpr std::string_view kPrefix = "/__desktop/";
constexpr std::string_view kExportPrefix = "export/";
constexpr std::string_view kPhotoPrefix = "photos/";

// One table row: the route name after its prefix, the one method it accepts, and its handler. A
// name may take several rows, one per method, as "settings" does.
struct Route {
  std::string_view name;
  std::string_view method;
  RouteHandler handler;
};

// Every run mode.
constexpr Route kSettingsTable[] = {
    {"settings", "GET", get_settings_route},
    {"settings", "POST", post_settings_route},
};

// Update and install routes.
constexpr Route kUpdateInstallTable[] = {
    {"update", "GET", update_status_route},
    {"update/check", "POST", update_check_route},
    {"update/start", "POST", update_start_route},
    {"update/apply", "POST", update_apply_route},
    {"install/mode", "GET", install_mode_route},
    {"install/run", "POST", install_run_route},
    {"install/uninstall", "POST", install_uninstall_route},
    {"install/quit", "POST", install_quit_route},
};

// The remaining routes.
constexpr Route kMainTable[] = {
    {"info", "GET", info_route},
    {"open", "POST", open_route},
    {"busy", "POST", busy_route},
    {"quit", "POST", quit_route},
    {"fonts", "GET", fonts_route},
    {"machine", "GET", machine_route},
    {"folders/list", "GET", folders_list_route},
    {"folders/pick", "POST", folders_pick_route},
    {"folders/write", "POST", folders_write_route},
    {"folders/mkdir", "POST", folders_mkdir_route},
    {"folders/status", "GET", folders_status_route},
    {"folders/remove", "POST", folders_remove_route},
    {"folders/forget", "POST", folders_forget_route},
    {"folders/reveal", "POST", folders_reveal_route},
};

// Photo operations (every run mode), by the name after "photos/". "file"
// and "decoded" are streaming routes (desktop_api/streaming_routes.h).
// Operations not listed yet answer 404. "apps/add" opens the application
// picker.
constexpr Route kPhotoTable[] = {
    {"apps/add", "POST", photos_apps_add_route},
    {"put", "POST", photos_put_route},
    {"info", "POST", photos_info_route},
    {"open", "POST", photos_open_route},
    {"rekey", "POST", photos_rekey_route},
    {"status", "POST", photos_status_route},
    {"forget", "POST", photos_forget_route},
    {"reveal", "POST", photos_reveal_route},
    {"summary", "GET", photos_summary_route},
    {"prefetch", "POST", photos_prefetch_route},
    {"apps", "GET", photos_apps_route},
    {"relink", "POST", photos_relink_route},
    {"register", "POST", photos_register_route},
    {"open-with", "POST", photos_open_with_route},
    {"apps/remove", "POST", photos_apps_remove_route},
};

// The route name decides first (404), then the method (405).
const Route* find_route(std::span<const Route> table, std::string_view name, std::string_view method,
                        http::ApiReply& refusal) {
  // The flag records that some row had this name, so a wrong method answers 405 rather than 404.
  // For "photos/info" with GET, "info" exists only as POST, so the reply is 405. The first row
  // matching both name and method wins.
  bool known = false;
  for (const Route& route : table) {
    if (route.name != name) continue;
    known = true;
    if (route.method == method) return &route;
  }
  refusal = known ? http::error_reply(405, "method_not_allowed") : http::error_reply(404, "not_found");
  return nullptr;
}

http::ApiReply dispatch(std::span<const Route> table, std::string_view name, ApiState& api,
                        http::ApiRequest& request, bool reads_folder_params) {
  http::ApiReply refusal;
  const Route* route = find_route(table, name, request.method, refusal);
  if (route == nullptr) return refusal;
  // id and rel stay empty unless the caller asks for folder parameters. Only the main table's
  // calls do, so photo, settings and update handlers always see them empty.
  RouteCall call{api, request, {}, {}};
  if (reads_folder_params) {
    call.id = http::query_param(request.query, "id").value_or("");
    call.rel = http::query_param(request.query, "rel").value_or("");
  }
  return route->handler(call);
}

// The size test is already implied by starts_with. A bare "install" is not matched and ends in
// 404.
bool is_install_route(std::string_view route) { return route.size() >= 8 && route.starts_with("install/"); }

// The export writer owns its op table, names and methods included.
http::ApiReply dispatch_export(std::string_view op, ApiState& api, http::ApiRequest& request) {
  // The export ops get both folder records, for saving into a user folder, and the process-wide
  // pool. A failure becomes the export error's reply, and success is always status 200.
  auto result = handle_export(
      api.exports, {api.folders, api.part_files},
      ExportCall{op, request.method, request.query, request.declared_length, request.body,
                            pool::process_pool()});
  if (!result) return export_error_reply(result.error());
  return http::ApiReply{200, std::move(*result)};
}

}  // namespace

http::ApiReply handle_desktop_api(ApiState& api, http::ApiRequest& request) {
  const std::string_view path = request.path;
  // A path outside the prefix becomes an empty route that no table names, so it ends in 404, or
  // 405 when it is a streaming path.
  const std::string_view route = path.starts_with(kPrefix) ? path.substr(kPrefix.size()) : std::string_view();

  // Served in every run mode. The router serves GET of a streaming route.
  if (find_streaming_route(path) != nullptr) return http::error_reply(405, "method_not_allowed");
  // Export, photo and settings routes are matched before the run-mode test, so they answer in
  // every mode.
  if (route.starts_with(kExportPrefix)) return dispatch_export(route.substr(kExportPrefix.size()), api, request);
  if (route.starts_with(kPhotoPrefix)) {
    return dispatch(kPhotoTable, route.substr(kPhotoPrefix.size()), api, request, false);
  }
  if (route == "settings") return dispatch(kSettingsTable, route, api, request, false);

  // Outside app mode, main-table names other than "info" answer 404, and so do the update routes.
  if (api.install.mode != RunMode::kApp) {
    if (route == "info") return dispatch(kMainTable, route, api, request, true);
    if (is_install_route(route)) return dispatch(kUpdateInstallTable, route, api, request, false);
    return http::error_reply(404, "not_found");
  }
  // "update" and any "update/..." name go to the update table by prefix, so an unlisted name such
  // as "update/x" answers 404 there and never reaches the main table.
  if (is_install_route(route) || route == "update" || route.starts_with("update/")) {
    return dispatch(kUpdateInstallTable, route, api, request, false);
  }
  return dispatch(kMainTable, route, api, request, true);
}

}  // namespace velumora::desktop_api
