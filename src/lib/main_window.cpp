#include "lib/main_window.h"


#include "base/json.h"
#include "desktop_api/machine_info.h"
#include "lib/startup.h"

namespace velumora::lib {

std::string desktop_init_script(unsigned cores, std::optional<double> memory_gb) {
  const Json edition = {{"arch", "x86_64"}, {"platform", "macos"}, {"version", "1.3.0"}};
  Json machine = {{"cores", cores}};
  if (memory_gb) machine["memoryGb"] = *memory_gb;
  return "window.__VELUMORA_DESKTOP__=" + json_text(edition) + ";window.velumoraMachine=" + json_text(machine) + ";";
}

Result<void> open_main_window(App& app, uint16_t port, std::string_view token) {
  platform::WindowOptions options;
  options.label = "main";
  options.url = launch_address(port, token);
  options.title = "Velumora";
  options.width = 1440;
  options.height = 900;
  options.min_size = std::pair{1024, 680};
  // Without a saved window state the window opens maximised and visible.
  options.maximized = true;
  options.visible = true;
  options.init_script = desktop_init_script(app.machine().available_cpus().value_or(1),
                                            desktop_api::memory_gib(app.machine().memory_bytes()));
  return app.shell().create_window(options);
}

}  // namespace velumora::lib
