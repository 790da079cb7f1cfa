// The pickers in the program's window: GTK's file chooser, transient for
// the window "main", answered from outside with keys under a virtual X
// server. The stand-in page asks for one picker again and again
// (web/dist/assets/e2e-pickers-*.js): each request is titled "e2e {n}",
// which its dialog shows, and every answer is posted into the settings
// under its title, so the test knows which request a dialog belongs to and
// sees what each request was answered. These tests run one at a time.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <charconv>
#include <fstream>
#include <map>

#include "base/files.h"
#include "base/json.h"
#include "config/app_identity.h"
#include "base/json_file.h"
#include "desktop_api/settings.h"
#include "e2e_gtk/virtual_display.h"
#include "e2e_gtk/x_windows.h"
#include "photos/apps.h"
#include "support/private_network.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace velumora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kProgram = VELUMORA_PROGRAM_PATH;
// Generous: a cold start of WebKit on a loaded machine takes seconds.
constexpr auto kWindowTimeout = 90s;
constexpr auto kAnswerTimeout = 60s;
constexpr auto kExitTimeout = 30s;
constexpr std::string_view kTitlePrefix = "e2e ";
const Json kCancelled = {{"cancelled", true}};

// The number in a request's title "e2e {n}"; 0 for any other title.
int request_number(std::string_view title) {
  if (!title.starts_with(kTitlePrefix)) return 0;
  title.remove_prefix(kTitlePrefix.size());
  int number = 0;
  const auto [end, error] = std::from_chars(title.data(), title.data() + title.size(), number);
  return error == std::errc() && end == title.data() + title.size() ? number : 0;
}

class PickerWindow : public ::testing::Test {
 protected:
  // The first folder dialog opens in ~/Pictures: GTK's chooser opened on
  // its list of recent files takes Ctrl+L only after a folder has loaded.
  void SetUp() override { fs::create_directories(home_ / "Pictures"); }

  // As the window tests: the display only, no session bus.
  std::map<std::string, std::string> environment() const {
    return {{"VELUMORA_HEADLESS", ""},
            {"DISPLAY", display_.name()},
            {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (home_ / "no-session-bus").string()},
            {"NO_AT_BRIDGE", "1"},
            {"GSETTINGS_BACKEND", "memory"}};
  }

  // Has the page ask for `route`, from its first load on.
  void ask_page_for(const std::string& route) {
    fs::create_directories(data_);
    std::ofstream(data_ / "settings.json") << Json{{"e2e.picker", route}}.dump();
  }

  // Runs `find` until it finds something, the program ends or `timeout`
  // passes; waiting also drains the program's error stream.
  template <typename Find>
  auto wait_for(Program& program, std::chrono::seconds timeout, Find find) -> decltype(find()) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto found = find()) return found;
      if (program.wait_exit(200ms)) break;
    }
    return find();
  }

  std::vector<XTopLevel> shown_windows() const {
    std::vector<XTopLevel> shown;
    for (XTopLevel& window : list_top_levels(display_.name())) {
      if (window.viewable) shown.push_back(std::move(window));
    }
    return shown;
  }

  std::optional<XTopLevel> wait_for_main_window(Program& program) {
    return wait_for(program, kWindowTimeout, [&]() -> std::optional<XTopLevel> {
      for (XTopLevel& window : shown_windows()) {
        if (window.title == config::kProductName) return window;
      }
      return std::nullopt;
    });
  }

  // A dialog of a request whose number is above `after`.
  std::optional<XTopLevel> wait_for_dialog(Program& program, int after) {
    return wait_for(program, kWindowTimeout, [&]() -> std::optional<XTopLevel> {
      for (XTopLevel& window : shown_windows()) {
        if (request_number(window.title) > after) return window;
      }
      return std::nullopt;
    });
  }

  bool is_shown(const XTopLevel& dialog) const {
    for (const XTopLevel& window : shown_windows()) {
      if (window.id == dialog.id) return true;
    }
    return false;
  }

  // The answers the page has posted so far, by title.
  Json answers() const {
    const Json settings = read_json_object_file(data_ / "settings.json");
    const auto it = settings.find("e2e.pickerAnswers");
    return it != settings.end() && it->is_object() ? *it : Json::object();
  }

  std::optional<Json> wait_for_answer(Program& program, const std::string& title) {
    return wait_for(program, kAnswerTimeout, [&]() -> std::optional<Json> {
      const Json all = answers();
      if (const auto it = all.find(title); it != all.end()) return *it;
      return std::nullopt;
    });
  }

  // While `dialog` is open, the page's later requests of its kind are
  // answered {"cancelled":true} without waiting for it: `count` of them.
  void expect_later_requests_cancelled(Program& program, const XTopLevel& dialog, size_t count) {
    const int number = request_number(dialog.title);
    const auto later = wait_for(program, kAnswerTimeout, [&]() -> std::optional<std::vector<Json>> {
      std::vector<Json> found;
      const Json all = answers();
      for (const auto& [title, answer] : all.items()) {
        if (request_number(title) > number) found.push_back(answer);
      }
      if (found.size() < count) return std::nullopt;
      return found;
    });
    ASSERT_TRUE(later.has_value()) << program.error_output();
    for (const Json& answer : *later) EXPECT_EQ(answer, kCancelled);
    EXPECT_FALSE(answers().contains(dialog.title));  // the user has not answered yet
    EXPECT_TRUE(is_shown(dialog));
  }

  // Ctrl+L opens the chooser's location field; the path typed there is
  // chosen with Return.
  void choose_by_typing(const XTopLevel& dialog, const fs::path& path) const {
    std::vector<KeyStroke> strokes = {{XK_l, true}};
    for (const KeyStroke& stroke : text_strokes(path.string())) strokes.push_back(stroke);
    strokes.push_back({XK_Return, false});
    type_into(display_.name(), dialog, strokes);
  }

  // A fresh dialog over the window, after `after`, that the page's later
  // requests meet while it is open.
  std::optional<XTopLevel> expect_dialog_over(Program& program, const XTopLevel& window, int after) {
    auto dialog = wait_for_dialog(program, after);
    if (!dialog) {
      ADD_FAILURE() << "no dialog after request " << after << "\n" << program.error_output();
      return std::nullopt;
    }
    EXPECT_EQ(dialog->transient_for, window.id) << dialog->title;
    expect_later_requests_cancelled(program, *dialog, 2);
    return dialog;
  }

  VirtualDisplay display_;
  TempDir home_;
  const fs::path data_ = home_ / ".local/share/com.velumora.desktop";
};

TEST_F(PickerWindow, AFolderTypedIntoTheDialogIsRegisteredEscapeCancelsAndTheQuitRouteEndsAnOpenDialog) {
  SKIP_IF_FIXED_PORTS_HELD(47861);
  const fs::path chosen = home_ / "Albums 2024";
  fs::create_directories(chosen);
  ask_page_for("folders/pick");
  Program program(kProgram, home_.path(), environment());
  const auto window = wait_for_main_window(program);
  ASSERT_TRUE(window.has_value()) << program.error_output();

  const auto first = expect_dialog_over(program, *window, 0);
  ASSERT_TRUE(first.has_value());
  choose_by_typing(*first, chosen);
  const auto picked = wait_for_answer(program, first->title);
  ASSERT_TRUE(picked.has_value()) << program.error_output();
  ASSERT_TRUE(picked->contains("id")) << picked->dump();
  EXPECT_EQ(picked->value("path", ""), chosen.string());
  EXPECT_EQ(picked->value("name", ""), "Albums 2024");
  const Json folders = read_json_object_file(data_ / "folders.json");
  EXPECT_EQ(folders.value(picked->at("id").get<std::string>(), ""), chosen.string());

  const auto second = expect_dialog_over(program, *window, request_number(first->title));
  ASSERT_TRUE(second.has_value());
  type_into(display_.name(), *second, {{XK_Escape, false}});
  EXPECT_EQ(wait_for_answer(program, second->title), kCancelled);

  // The page asks the program to quit once the test drops a file named
  // "quit" into the folder it registered.
  const auto third = expect_dialog_over(program, *window, request_number(second->title));
  ASSERT_TRUE(third.has_value());
  std::ofstream(chosen / "quit") << "";
  EXPECT_EQ(program.wait_exit(kExitTimeout), 0) << program.error_output();
}

TEST_F(PickerWindow, ADesktopEntryTypedIntoTheDialogIsAddedEscapeCancelsAndCtrlQEndsAnOpenDialog) {
  SKIP_IF_FIXED_PORTS_HELD(47861);
  const fs::path entry = home_ / "apps/photo-viewer.desktop";
  fs::create_directories(entry.parent_path());
  std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Xem ảnh\nExec=true %f\n";
  ask_page_for("photos/apps/add");
  Program program(kProgram, home_.path(), environment());
  const auto window = wait_for_main_window(program);
  ASSERT_TRUE(window.has_value()) << program.error_output();

  const auto first = expect_dialog_over(program, *window, 0);
  ASSERT_TRUE(first.has_value());
  choose_by_typing(*first, entry);
  const auto added = wait_for_answer(program, first->title);
  ASSERT_TRUE(added.has_value()) << program.error_output();
  EXPECT_EQ(*added, (Json{{"app", {{"id", photos::app_id_of_path(entry.string())}, {"name", "Xem ảnh"}}}}));
  const auto file = read_file(data_ / "photo-apps.json");
  ASSERT_TRUE(file.ok());
  const auto list = parse_json(*file);
  ASSERT_TRUE(list.has_value() && list->is_array() && list->size() == 1) << *file;
  EXPECT_EQ(list->at(0).value("path", ""), entry.string());

  const auto second = expect_dialog_over(program, *window, request_number(first->title));
  ASSERT_TRUE(second.has_value());
  type_into(display_.name(), *second, {{XK_Escape, false}});
  EXPECT_EQ(wait_for_answer(program, second->title), kCancelled);

  // The dialog holds the window's keyboard; the menu's Ctrl+Q still quits.
  const auto third = expect_dialog_over(program, *window, request_number(second->title));
  ASSERT_TRUE(third.has_value());
  type_into(display_.name(), *third, {{XK_q, true}});
  EXPECT_EQ(program.wait_exit(kExitTimeout), 0) << program.error_output();
}

}  // namespace
}  // namespace velumora::test
