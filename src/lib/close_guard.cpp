/*
 * Decides whether a quit must wait: while an export runs with confirmation on, attempts are held
 * and the page told, until kCloseGracePeriod has passed since the first held one.
 */
#include "lib/close_guard.h"

#include "desktop_api/settings.h"
#include "lib/app_state.h"

namespace velumora::lib {
namespace {

// Only the JSON value false turns the confirmation off.
bool confirm_close_while_exporting(desktop_api::SettingsStore& settings) {
  std::lock_guard lock(settings.mutex);
  const Json* value = desktop_api::setting_value(settings.value, "general.confirmCloseWhileExporting");
  // Absent, non-boolean or true all keep confirmation on.
  return !(value != nullptr && value->is_boolean() && !value->get<bool>());
}

// Brings the window forward and tells the page; failures change nothing.
void raise_and_notify(platform::Shell& shell) {
  if (!shell.has_window("main")) return;
  (void)shell.unminimize("main");
  (void)shell.show("main");
  (void)shell.focus("main");
  (void)shell.eval_script("main", kCloseRequestedScript);
}

}  // namespace

bool should_block_close(App& app) {
  const std::shared_ptr<AppState> state = app.try_app_state();
  if (!state) return false;
  desktop_api::BusyState& busy = state->api.busy;
  const bool confirm = confirm_close_while_exporting(state->api.settings);
  const auto now = app.clock().now();
  // Once closing is set, every later call lets the close through.
  if (busy.closing.load()) return false;
  {
    std::lock_guard lock(busy.mutex);
    if (!busy.exporting.load() || !confirm) {
      busy.closing.store(true);
      return false;
    }
    if (!busy.first_held) {
      // The first held attempt starts the grace clock; it is never reset here.
      busy.first_held = now;
    } else if (now - *busy.first_held > kCloseGracePeriod) {
      busy.closing.store(true);
      return false;
    }
  }
  raise_and_notify(app.shell());
  return true;
}

}  // namespace velumora::lib
