/*
 * Maps the installer's routes onto the install module: each checks the run mode, reads at most one
 * boolean from a JSON body, runs the install or uninstall step and on success asks the program to
 * exit. A call in the wrong mode gets 409 "mode" and does nothing else.
 */
#include "desktop_api/install.h"
#include "desktop_api/api_state.h"
#include "desktop_api/request_body.h"
#include "desktop_api/routes.h"

namespace velumora::desktop_api {
namespace {

// The boolean member `key` of the JSON body; none without a JSON body.
std::optional<bool> body_flag(http::ApiRequest& request, std::string_view key) {
  const auto body = read_json_body(request);
  // A missing, oversized or unparseable body and a missing or non-boolean member all give none,
  // which the routes answer with 400.
  return body ? json_bool_field(key, *body) : std::nullopt;
}

void request_exit(const ExitCallback& exit) {
  if (exit) exit();
}

}  // namespace

http::ApiReply install_mode_route(RouteCall& call) { return http::ApiReply{200, install_mode_info(call.api.install)}; }

http::ApiReply install_run_route(RouteCall& call) {
  const InstallContext& install = call.api.install;
  // Checked before the body is read: outside install mode the body is never looked at.
  if (install.mode != RunMode::kInstall) return http::failure_reply(409, "mode");
  const auto desktop_shortcut = body_flag(call.request, "desktopShortcut");
  if (!desktop_shortcut) return http::failure_reply(400, "bad_request");
  if (auto installed = install_app(install, *desktop_shortcut); !installed) {
    const std::string& code = installed.error().code;
    // Only "busy" maps to 409; any other install error code is sent back with 500.
    return http::failure_reply(code == "busy" ? 409 : 500, code);
  }
  // The installed copy is launched before exit is requested, while this process is still running.
  launch_installed_app(install.install_dir);
  request_exit(call.api.request_exit);
  return http::ok_reply();
}

http::ApiReply install_uninstall_route(RouteCall& call) {
  const InstallContext& install = call.api.install;
  if (install.mode != RunMode::kUninstall) return http::failure_reply(409, "mode");
  const auto remove_data = body_flag(call.request, "removeData");
  if (!remove_data) return http::failure_reply(400, "bad_request");
  if (auto uninstalled = uninstall_app(install, *remove_data); !uninstalled) {
    return http::failure_reply(500, uninstalled.error().code);
  }
  request_exit(call.api.request_exit);
  return http::ok_reply();
}

http::ApiReply install_quit_route(RouteCall& call) {
  // Quit is refused only in app mode, so both install and uninstall mode may quit.
  if (call.api.install.mode == RunMode::kApp) return http::failure_reply(409, "mode");
  request_exit(call.api.request_exit);
  return http::ok_reply();
}

}  // namespace velumora::desktop_api
