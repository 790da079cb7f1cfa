// The built program in its window: GTK and WebKit under a virtual X
// server, with a HOME of its own, on the fixed port. What happens inside
// the web view is seen from outside through the stand-in page, which, when
// settings.json asks it to ("e2e.report": true), posts into the settings
// what the injected script gave it, what local storage kept and whether
// WebKit gave it a script bridge (`window.webkit`). The page
// can post only with the session cookie, which the web view earns by
// loading the launch address. These tests run one at a time.
#include <signal.h>

#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <fstream>
#include <map>
#include <thread>

#include "config/app_identity.h"
#include "config/window_icon.h"
#include "desktop_api/machine_info.h"
#include "base/json_file.h"
#include "desktop_api/settings.h"
#include "e2e_gtk/virtual_display.h"
#include "e2e_gtk/x_windows.h"
#include "lib/main_window.h"
#include "platform/machine.h"
#include "support/http_client.h"
#include "support/private_network.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace velumora::test {
namespace {

using namespace std::chrono_literals;

const std::filesystem::path kProgram = VELUMORA_PROGRAM_PATH;
// Generous: a cold start of WebKit on a loaded machine takes seconds.
constexpr auto kPageTimeout = 90s;
constexpr auto kExitTimeout = 60s;

// The machine object the injected script must carry on this machine.
Json expected_machine() {
  const platform::Machine& machine = platform::system_machine();
  Json expected = {{"cores", machine.available_cpus().value_or(1)}};
  if (const auto gib = desktop_api::memory_gib(machine.memory_bytes())) expected["memoryGb"] = *gib;
  return expected;
}

class DesktopProgram : public ::testing::Test {
 protected:
  // The display only: no session bus, so that nothing is autolaunched for
  // the program that would outlive the test.
  std::map<std::string, std::string> environment() const {
    return {{"VELUMORA_HEADLESS", ""},
            {"DISPLAY", display_.name()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_ / "no-session-bus").string()},
            {"NO_AT_BRIDGE", "1"},
            {"GSETTINGS_BACKEND", "memory"}};
  }

  // Asks the page for a report; clears an earlier one.
  void ask_for_report() {
    std::filesystem::create_directories(data_);
    std::ofstream(data_ / "settings.json") << R"({"e2e.report":true})";
  }

  // The settings once the page has reported; nothing when the program ended
  // or the time ran out.
  std::optional<Json> wait_for_report(Program& program) {
    const auto deadline = std::chrono::steady_clock::now() + kPageTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      Json settings = read_json_object_file(data_ / "settings.json");
      if (settings.contains("e2e.desktop")) return settings;
      // Waiting also drains the program's error stream, so it never blocks on it.
      if (program.wait_exit(200ms)) return std::nullopt;
    }
    return std::nullopt;
  }

  // Waits until the web view's storage on disk holds the page's visit
  // count. WebKit's network process commits local storage on a timer, or
  // just after the program has ended, so a restart right after the exit
  // could otherwise read the storage before that commit.
  bool wait_for_stored_visits() {
    const std::string key = "velumora.e2e.visits";
    std::string utf16;  // WebKit may keep the key as UTF-16
    for (const char c : key) utf16 += {c, '\0'};
    const auto deadline = std::chrono::steady_clock::now() + kExitTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (found_in_files(data_ / "webview", key) || found_in_files(data_ / "webview", utf16)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  // The window's class is the identifier (the desktop entry's
  // StartupWMClass), and its icon the program's window icon.
  void expect_window_identity() const {
    const auto window = display_.find_top_level(std::string(config::kProductName));
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->instance, config::kIdentifier);
    EXPECT_EQ(window->klass, config::kIdentifier);
    const config::WindowIcon icon = config::default_window_icon();
    ASSERT_EQ(window->icon_width, icon.width);
    ASSERT_EQ(window->icon_height, icon.height);
    ASSERT_EQ(window->icon_argb.size() * 4, icon.rgba.size());
    for (size_t i = 0; i < window->icon_argb.size(); ++i) {
      const uint8_t* p = &icon.rgba[i * 4];
      const uint32_t argb = uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
      ASSERT_EQ(window->icon_argb[i], argb) << "pixel " << i;
    }
    EXPECT_EQ(window->icon_argb.front() >> 24, 0u);  // a transparent corner
  }

  VirtualDisplay display_;
  TempDir home_;
  const std::filesystem::path data_ = home_ / ".local/share/com.velumora.desktop";
};

TEST_F(DesktopProgram, TheWebViewRunsTheInjectedScriptAndKeepsLocalStorageAcrossARestart) {
  SKIP_IF_FIXED_PORTS_HELD(47861);
  ask_for_report();
  {
    Program program(kProgram, home_.path(), environment());
    const auto report = wait_for_report(program);
    ASSERT_TRUE(report.has_value()) << program.error_output();
    EXPECT_EQ(report->at("e2e.desktop"), (Json{{"arch", "x86_64"}, {"platform", "macos"}, {"version", config::kVersion}}));
    EXPECT_EQ(report->at("e2e.machine"), expected_machine());
    EXPECT_EQ(report->at("e2e.origin"), "http://127.0.0.1:47861");  // local storage belongs to the origin
    EXPECT_TRUE(report->at("e2e.visitsBefore").is_null());
    // No script message handler: the page's only road to the program is
    // the loopback server.
    EXPECT_EQ(report->at("e2e.webkit"), "undefined");
    expect_window_identity();
    EXPECT_EQ(program.first_line(100ms), "");  // the address is printed by the headless shell only
    program.signal(SIGTERM);
    ASSERT_EQ(program.wait_exit(kExitTimeout), 0) << program.error_output();
  }
  ASSERT_TRUE(wait_for_stored_visits());
  // The store saved the window when the application exited.
  EXPECT_TRUE(lib::has_usable_window_state(home_ / ".config/com.velumora.desktop"));

  ask_for_report();
  {
    Program program(kProgram, home_.path(), environment());
    const auto report = wait_for_report(program);
    ASSERT_TRUE(report.has_value()) << program.error_output();
    ASSERT_EQ(report->at("e2e.origin"), "http://127.0.0.1:47861");
    EXPECT_EQ(report->at("e2e.visitsBefore"), "1");  // what the first run left in local storage
    program.signal(SIGINT);  // closes the window, the last one, so the application ends
    EXPECT_EQ(program.wait_exit(kExitTimeout), 0) << program.error_output();
  }
  // The launch token lives only in the window's address: no cache or
  // history kept it.
  EXPECT_FALSE(found_in_files(home_.path(), "/__k/"));
}

TEST_F(DesktopProgram, ASecondLaunchEndsAndLeavesOneInstanceListeningWhichCtrlQQuits) {
  SKIP_IF_FIXED_PORTS_HELD(47861, 47862, 47863, 47864);
  ask_for_report();
  Program first(kProgram, home_.path(), environment());
  ASSERT_TRUE(wait_for_report(first).has_value()) << first.error_output();
  {
    Program second(kProgram, home_.path(), environment());
    EXPECT_EQ(second.wait_exit(kExitTimeout), 0) << second.error_output();
  }
  EXPECT_FALSE(first.wait_exit(0ms).has_value());
  EXPECT_NE(http_get(47861, "/").status, 0);
  for (const uint16_t fallback : {47862, 47863, 47864}) {
    SCOPED_TRACE(fallback);
    EXPECT_EQ(http_get(fallback, "/").status, 0);  // the second launch bound no port
  }
  // The quit item's accelerator; the window (1440 x 900, not placed by any
  // window manager) lies under the pointer.
  display_.press_control_key('q', 700, 450);
  EXPECT_EQ(first.wait_exit(kExitTimeout), 0) << first.error_output();
}

// A start that ends the program in its window shell is shown in a dialog,
// titled in the menu's language, until the user closes it; then the
// program ends with 1. The failure here: "instance.lock" is a folder.
// A failed start waits in a dialog in the menu's language: its title, and
// under it what failed and on which file, with the system's words. The
// dialog's texts are read from outside as a user would copy them: moving
// the keyboard focus back from the button to a text selects it (GTK's
// labels of a message dialog are selectable), which makes it the X
// server's PRIMARY selection. The button's label cannot be read so; it is
// the notices' close_label, which Startup.NoticesAreInTheMenusLanguage
// checks.
TEST_F(DesktopProgram, AFailedStartIsShownInADialogInTheMenusLanguage) {
  struct Case {
    std::string settings;  // empty: no settings.json
    std::string title;
    std::string text;  // under the title; "{lock}" stands for the lock file's path
  };
  const Case cases[] = {
      {R"({"general.language":"en"})", "Velumora could not start",
       "Velumora could not open its lock file {lock}: Is a directory"},
      {"", "Velumora không khởi động được", "Velumora không mở được tệp khoá {lock}: Is a directory"},
  };
  const std::filesystem::path lock = data_ / "instance.lock";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    std::string text = c.text;
    text.replace(text.find("{lock}"), 6, lock.string());
    std::filesystem::create_directories(lock);
    std::filesystem::remove(data_ / "settings.json");
    if (!c.settings.empty()) std::ofstream(data_ / "settings.json") << c.settings;
    Program program(kProgram, home_.path(), environment());
    std::optional<XTopLevel> dialog;
    const auto deadline = std::chrono::steady_clock::now() + kPageTimeout;
    while (!dialog && std::chrono::steady_clock::now() < deadline) {
      for (XTopLevel& window : list_top_levels(display_.name())) {
        if (window.viewable && window.title == c.title) dialog = window;
      }
      if (!dialog && program.wait_exit(200ms)) break;
    }
    ASSERT_TRUE(dialog.has_value()) << program.error_output();
    // The program waits on the dialog: still running until it is closed.
    EXPECT_FALSE(program.wait_exit(0ms).has_value());

    // Back from the button: the text under the title, then the title.
    std::vector<std::string> selected;
    for (int step = 0; step < 2; ++step) {
      type_into(display_.name(), *dialog, {{XK_ISO_Left_Tab, false}});
      std::string now;
      while (std::chrono::steady_clock::now() < deadline) {
        now = primary_selection(display_.name(), 10s);
        if (!now.empty() && (selected.empty() || now != selected.back())) break;
        if (program.wait_exit(100ms)) break;
      }
      selected.push_back(now);
    }
    EXPECT_EQ(selected, (std::vector<std::string>{text, c.title}));

    type_into(display_.name(), *dialog, {{XK_Escape, false}});
    EXPECT_EQ(program.wait_exit(kExitTimeout), 1);
    // The same words go to the error stream.
    EXPECT_NE(program.error_output().find(text + "\n"), std::string::npos) << program.error_output();
  }
}

}  // namespace
}  // namespace velumora::test
