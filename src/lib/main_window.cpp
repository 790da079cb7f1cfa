/*
 * Opens the window "main". Its options come from the launch address, the injected machine script
 * and the navigation hooks. For the ordinary window with a usable saved state, it restores and
 * places the window before showing it. Setup windows for install or removal get a fixed size, no
 * saved state and no download hook. has_usable_window_state decides before creation whether the
 * window starts hidden, which is why place_restored_window must follow create_window.
 */
#include "lib/main_window.h"

#include "base/files.h"
#include "base/json.h"
#include "desktop_api/machine_info.h"
#include "lib/navigation.h"
#include "lib/startup.h"
#include "url/url.h"

namespace velumora::lib {
namespace {

constexpr platform::Size kDefaultSize{1440, 900};

// Accepts only JSON integers, signed or unsigned, strictly above floor. Unsigned values compare as
// uint64_t so large ones do not wrap negative. With floor 319, a width of 320 passes and 319
// fails.
bool is_integer_above(const Json& object, const char* name, int64_t floor) {
  const auto it = object.find(name);
  if (it == object.end() || !it->is_number_integer()) return false;
  if (it->is_number_unsigned()) return it->get<uint64_t>() > static_cast<uint64_t>(floor);
  return it->get<int64_t>() > floor;
}

platform::WindowOptions main_window_options(App& app, uint16_t port, std::string_view token, bool setup_window,
                                            desktop_api::RunMode mode, bool usable_state) {
  platform::WindowOptions options;
  options.label = "main";
  options.url = launch_address(port, token);
  // One CPU is used when the count is unknown, and memory is left out of the script when
  // memory_gib gives no value.
  options.init_script = desktop_init_script(app.machine().available_cpus().value_or(1),
                                            desktop_api::memory_gib(app.machine().memory_bytes()));
  // The hooks keep a raw pointer to the opener, so the opener must outlive the window's hooks.
  platform::Opener* opener = &app.opener();
  options.handlers.on_navigation = [opener, port](const std::string& url) { return on_navigation(*opener, port, url); };
  options.handlers.on_new_window = [opener, port](const std::string& url) { on_new_window(*opener, port, url); };
  if (setup_window) {
    options.title = mode == desktop_api::RunMode::kInstall ? "Cài đặt Velumora" : "Gỡ Velumora";
    options.width = 960;
    options.height = 620;
    options.resizable = false;
    options.maximizable = false;
    options.centered = true;
    options.maximized = false;
    options.visible = true;
    return options;
  }
  options.title = "Velumora";
  options.width = kDefaultSize.width;
  options.height = kDefaultSize.height;
  options.min_size = std::pair{1024, 680};
  // Without a usable saved state the window opens maximised at once; with
  // one it opens hidden, is restored and placed, then shown.
  options.maximized = !usable_state;
  options.visible = !usable_state;
  // Only the ordinary window gets a download hook, because setup windows have already returned
  // above.
  options.handlers.allow_download = [port](const std::string& url) { return allow_download(port, url); };
  return options;
}

}  // namespace

std::string desktop_init_script(unsigned cores, std::optional<double> memory_gb) {
  const Json edition = desktop_api::desktop_edition();
  Json machine = {{"cores", cores}};
  if (memory_gb) machine["memoryGb"] = *memory_gb;
  return "window.__VELUMORA_DESKTOP__=" + json_text(edition) + ";window.velumoraMachine=" + json_text(machine) + ";";
}

bool has_usable_window_state(const std::filesystem::path& config_dir) {
  if (config_dir.empty()) return false;
  auto text = read_file(config_dir / kWindowStateFile);
  if (!text) return false;
  const auto states = parse_json(*text);
  if (!states || !states->is_object()) return false;
  const auto main = states->find("main");
  if (main == states->end() || !main->is_object()) return false;
  // These floors mirror the 320 by 240 minimum that place_restored_window enforces after a
  // restore.
  return is_integer_above(*main, "width", 319) && is_integer_above(*main, "height", 239);
}

void place_restored_window(platform::Shell& shell) {
  (void)shell.restore_state("main");
  const auto inner = shell.inner_size("main");
  // When the inner size cannot be read, the window is treated as large enough and goes on to the
  // monitor test.
  if (inner && (inner->width < 320 || inner->height < 240)) {
    (void)shell.set_inner_size("main", kDefaultSize);
    (void)shell.center("main");
    (void)shell.maximize("main");
  } else {
    const auto position = shell.outer_position("main");
    const auto size = shell.outer_size("main");
    const auto monitors = shell.monitors();
    if (position && size && monitors) {
      // The probe point is the window's top centre, 8 pixels down. For example, a window at
      // (-2000, 100) that is 1000 wide probes (-1500, 108); if no monitor contains that point, the
      // window is centred.
      const int x = position->x + size->width / 2;
      const int y = position->y + 8;
      bool on_a_monitor = false;
      for (const auto& m : *monitors) {
        on_a_monitor |= m.position.x <= x && x < m.position.x + m.size.width && m.position.y <= y &&
                        y < m.position.y + m.size.height;
      }
      if (!on_a_monitor) (void)shell.center("main");
    }
  }
  (void)shell.show("main");
}

Result<void> open_main_window(App& app, uint16_t port, std::string_view token, bool setup_window,
                              desktop_api::RunMode mode) {
  platform::Shell& shell = app.shell();
  // The launch address is checked before any window exists, so a bad port or token fails without
  // creating a window.
  if (!url::parse_url(launch_address(port, token))) return fail("window", "the launch address is not a URL");
  bool usable_state = false;
  if (!setup_window) {
    const auto config_dir = shell.config_dir();
    // With no configuration folder there is no saved state, so the window opens maximised and
    // visible.
    usable_state = config_dir && has_usable_window_state(*config_dir);
  }
  if (auto created = shell.create_window(main_window_options(app, port, token, setup_window, mode, usable_state));
      !created) {
    return created;
  }
  // Placement runs only after creation, because the window was created hidden and must be
  // restored, placed and then shown.
  if (usable_state) place_restored_window(shell);
  return {};
}

}  // namespace velumora::lib
