// The main window's rules: navigation, menu, saved state and placement,
// second launch.
#include <gtest/gtest.h>

#include <fstream>

#include "config/app_identity.h"
#include "config/build_constants.h"
#include "lib/app_menu.h"
#include "lib/main_window.h"
#include "lib/navigation.h"
#include "platform/single_instance.h"
#include "platform/window_state.h"
#include "support/fakes.h"
#include "support/harness.h"
#include "support/temp_dir.h"
#include "web/asset_table.h"

namespace velumora::lib {
namespace {

using Kind = NavigationDecision::Kind;

TEST(Navigation, ClassifiesEveryKindOfAddress) {
  const std::string site(build::kSiteOrigin);
  struct Case {
    std::string address;
    NavigationDecision decision;
  };
  const Case cases[] = {
      {"http://127.0.0.1:47861/album?x=1#top", {Kind::kLoadInside, ""}},
      {"http://127.0.0.1:47861/blog/abc?p=2#frag", {Kind::kOpenOutside, site + "/blog/abc?p=2"}},
      {"http://127.0.0.1:47861/blog?", {Kind::kOpenOutside, site + "/blog?"}},
      {"http://127.0.0.1:47861/blog", {Kind::kOpenOutside, site + "/blog"}},
      {"http://127.0.0.1:47861/blogs", {Kind::kLoadInside, ""}},
      {"http://localhost:47861/", {Kind::kRefuse, ""}},
      {"https://127.0.0.1:47861/", {Kind::kRefuse, ""}},
      {"http://127.0.0.1:47862/", {Kind::kRefuse, ""}},
      {"http://[::1]:47861/", {Kind::kRefuse, ""}},
      {"http://app.localhost/", {Kind::kRefuse, ""}},
      {"http://127.0.0.1/", {Kind::kRefuse, ""}},
      {"http://127.0.0.2:47861/", {Kind::kOpenOutside, "http://127.0.0.2:47861/"}},
      {"https://Example.com/a b", {Kind::kOpenOutside, "https://example.com/a%20b"}},
      {"mailto:someone@example.com", {Kind::kOpenOutside, "mailto:someone@example.com"}},
      {"about:blank", {Kind::kLoadInside, ""}},
      {"about:srcdoc", {Kind::kLoadInside, ""}},
      {"about:config", {Kind::kRefuse, ""}},
      {"blob:http://127.0.0.1:47861/6f0a", {Kind::kLoadInside, ""}},
      {"blob:https://example.com/6f0a", {Kind::kRefuse, ""}},
      {"blob:nonsense", {Kind::kRefuse, ""}},
      {"data:text/html,hi", {Kind::kRefuse, ""}},
      {"file:///etc/passwd", {Kind::kRefuse, ""}},
      {"javascript:alert(1)", {Kind::kRefuse, ""}},
      {"velumora://x", {Kind::kRefuse, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const auto url = url::parse_url(c.address);
    // Every address in the table must parse; ASSERT stops the test before *url is read from an
    // empty optional.
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(classify_navigation(*url, 47861), c.decision);
  }
}

// on_navigation returns true only for a load that stays inside; an outside link goes to the opener
// and returns false, and an unparsable address returns false with nothing opened. on_new_window
// opens outside links only, so an own-origin address opens no second window.
TEST(Navigation, HooksOpenOutsideLinksAndAllowOnlyOwnDownloads) {
  test::RecordingOpener opener;
  EXPECT_TRUE(on_navigation(opener, 47861, "http://127.0.0.1:47861/album"));
  EXPECT_FALSE(on_navigation(opener, 47861, "https://example.com/x"));
  EXPECT_FALSE(on_navigation(opener, 47861, "not a url"));
  on_new_window(opener, 47861, "https://example.org/");
  on_new_window(opener, 47861, "http://127.0.0.1:47861/album");  // opens nothing
  EXPECT_EQ(opener.opened(), (std::vector<std::string>{"https://example.com/x", "https://example.org/"}));

  // Downloads pass for data: addresses and own-origin paths, but not for other hosts or for the
  // /blog part of the own origin, which belongs to the site.
  EXPECT_TRUE(allow_download(47861, "data:image/png;base64,AAAA"));
  EXPECT_TRUE(allow_download(47861, "http://127.0.0.1:47861/export.jpg"));
  EXPECT_FALSE(allow_download(47861, "https://example.com/file.zip"));
  EXPECT_FALSE(allow_download(47861, "http://127.0.0.1:47861/blog/a.pdf"));
  // The refused downloads above added nothing, so the list still holds only the two links opened
  // by the navigation hooks.
  EXPECT_EQ(opener.opened().size(), 2u);  // a refused download is not opened outside
}

// The whole menu as text, one line per item.
std::string describe(const platform::Menu& menu) {
  // Writes each submenu as a bracketed title, with a mark for the window menu, followed by its
  // items indented one per line: separators as ---, custom items with their id, accelerator and a
  // disabled mark, and other items with the about name and version when one is set.
  std::string out;
  for (const auto& sub : menu.submenus) {
    out += "[" + sub.title + (sub.is_window_menu ? " (window menu)" : "") + "]\n";
    for (const auto& item : sub.items) {
      if (item.kind == platform::MenuItem::Kind::kSeparator) {
        out += "  ---\n";
      } else if (item.kind == platform::MenuItem::Kind::kCustom) {
        out += "  " + item.label + " {" + item.id + " " + item.accelerator + (item.enabled ? "" : " disabled") + "}\n";
      } else {
        out += "  " + item.label + (item.about_name.empty() ? "" : " (" + item.about_name + " " + item.about_version + ")") +
               "\n";
      }
    }
  }
  return out;
}

// Only the string "en", under either the flat "general.language" key or a nested general object,
// selects English. An upper-case code, a region tag, a non-string value, broken JSON or a missing
// file all fall back to Vietnamese.
TEST(AppMenu, IsBuiltInTheLanguageOfTheSettingsFile) {
  const std::string version(config::kVersion);
  const std::string english =
      "[Velumora]\n  About Velumora (Velumora " + version + ")\n  ---\n  Services\n  ---\n  Hide Velumora\n  Hide Others\n"
      "  Show All\n  ---\n  Quit Velumora {velumora-quit CmdOrCtrl+Q}\n"
      "[Edit]\n  Undo\n  Redo\n  ---\n  Cut\n  Copy\n  Paste\n  Select All\n"
      "[Window (window menu)]\n  Minimize\n  Zoom\n  ---\n  Close Window\n";
  const std::string vietnamese =
      "[Velumora]\n  Giới thiệu Velumora (Velumora " + version + ")\n  ---\n  Dịch vụ\n  ---\n  Ẩn Velumora\n"
      "  Ẩn các ứng dụng khác\n  Hiện tất cả\n  ---\n  Thoát Velumora {velumora-quit CmdOrCtrl+Q}\n"
      "[Sửa]\n  Hoàn tác\n  Làm lại\n  ---\n  Cắt\n  Sao chép\n  Dán\n  Chọn tất cả\n"
      "[Cửa sổ (window menu)]\n  Thu nhỏ\n  Phóng to\n  ---\n  Đóng cửa sổ\n";
  struct Case {
    std::optional<std::string> settings;  // absent: no file
    // Binds to the english and vietnamese strings above, which outlive the cases array.
    const std::string& menu;
  };
  const Case cases[] = {
      {R"({"general.language":"en"})", english},
      {R"({"general":{"language":"en"}})", english},
      {R"({"general.language":"EN"})", vietnamese},
      {R"({"general.language":"en-GB"})", vietnamese},
      {R"({"general.language":1})", vietnamese},
      {"not json", vietnamese},
      {std::nullopt, vietnamese},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.value_or("(no file)"));
    // A fresh home per case, so one case's settings file never reaches the next.
    test::TempDir home;
    if (c.settings) std::ofstream(home / "settings.json") << *c.settings;
    test::FakeShell shell(home.path(), home / "config");
    test::FakeRandom random;
    test::FakeMachine machine;
    test::FakeClock clock;
    test::RecordingOpener opener;
    App app(Services{&shell, &random, &machine, &clock, &opener}, generate_context(web::embedded_assets()));
    const auto menu = build_app_menu(app);
    ASSERT_TRUE(menu.ok());
    EXPECT_EQ(describe(*menu), c.menu);
  }
}

// While an export is busy, quitting from the menu does not exit; instead the page is sent a
// close-requested event. An unknown menu id does nothing. Once the busy flag is cleared, the same
// quit exits with code 0.
TEST(AppMenu, QuitGoesThroughTheCloseGuard) {
  test::Harness h;
  desktop_api::set_exporting(h.state().api.busy, true);
  on_menu_event(h.app(), "velumora-quit");
  EXPECT_TRUE(h.shell().exit_codes().empty());  // held: the window is raised instead
  EXPECT_EQ(h.shell().operations().back(), "eval main: window.dispatchEvent(new Event('velumora:close-requested'))");
  on_menu_event(h.app(), "velumora-other");
  EXPECT_TRUE(h.shell().exit_codes().empty());
  desktop_api::set_exporting(h.state().api.busy, false);
  on_menu_event(h.app(), "velumora-quit");
  EXPECT_EQ(h.shell().exit_codes(), std::vector<int>{0});
}

// A second launch ends with the main window unminimized, shown and focused, in that order.
TEST(SecondLaunch, BringsTheMainWindowForward) {
  test::Harness h;
  focus_main_window(h.app(), {"--x"}, "/tmp");
  const auto ops = h.shell().operations();
  EXPECT_EQ(std::vector<std::string>(ops.end() - 3, ops.end()),
            (std::vector<std::string>{"unminimize main", "show main", "focus main"}));
}

// A state file counts as usable only when its "main" entry has integer width at least 320 and
// height at least 240. 1440.0 and 1e3 are rejected although their values are whole, as are
// negatives, a missing height, another window's name, a non-object and unparsable text.
TEST(WindowState, IsUsableOnlyForIntegerSizesAboveTheMinimum) {
  struct Case {
    std::string file;
    bool usable;
  };
  const Case cases[] = {
      {R"({"main":{"width":320,"height":240}})", true},
      {R"({"main":{"width":1440,"height":900,"x":5,"y":5,"maximized":false}})", true},
      {R"({"main":{"width":319,"height":600}})", false},
      {R"({"main":{"width":800,"height":239}})", false},
      {R"({"main":{"width":1440.5,"height":900}})", false},
      {R"({"main":{"width":1440.0,"height":900}})", false},
      {R"({"main":{"width":1e3,"height":900}})", false},
      {R"({"main":{"width":-1440,"height":900}})", false},
      {R"({"main":{"height":900}})", false},
      {R"({"other":{"width":1440,"height":900}})", false},
      {R"([])", false},
      {"broken", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    test::TempDir config;
    std::ofstream(config / ".window-state.json") << c.file;
    EXPECT_EQ(has_usable_window_state(config.path()), c.usable);
  }
  test::TempDir empty;
  EXPECT_FALSE(has_usable_window_state(empty.path()));
  // An empty path, like a folder with no file, has no usable state.
  EXPECT_FALSE(has_usable_window_state({}));
}

TEST(WindowState, SavesWhatTheFlagsNameAndKeepsOtherWindows) {
  test::TempDir dir;
  const auto file = dir / "sub" / ".window-state.json";
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(file) << R"({"other":{"width":1,"height":2}})";
  // The file already holds an "other" window; saving "main" must add to that entry rather than
  // replace the whole file.
  ASSERT_TRUE(platform::save_window_state(file, "main", {1500, 950, -20, 30, true}, 7).ok());
  const auto state = platform::read_window_state(file, "main");
  ASSERT_TRUE(state.has_value());
  EXPECT_EQ(state->width, 1500);
  EXPECT_EQ(state->x, -20);
  EXPECT_TRUE(state->maximized);
  EXPECT_TRUE(platform::read_window_state(file, "other").has_value());
  // has_usable_window_state takes the folder, and finds the file saved in it.
  EXPECT_TRUE(has_usable_window_state(dir / "sub"));
}

// After the restore, an inner size under the 320 by 240 minimum in either dimension is reset to
// 1440x900, centred and maximized. Otherwise the outer position and size are read, and the window
// is centred only if it no longer sits on a monitor.
TEST(Placement, ResetsSmallWindowsAndCentresLostOnes) {
  using platform::Monitor;
  const std::vector<Monitor> one_monitor = {{{0, 0}, {1920, 1080}}};
  const std::vector<Monitor> two_monitors = {{{0, 0}, {1920, 1080}}, {{1920, 0}, {2560, 1440}}};
  struct Case {
    std::string name;
    std::optional<platform::Size> inner;
    std::optional<platform::Point> position;
    std::optional<platform::Size> outer;
    std::optional<std::vector<Monitor>> monitors;
    std::vector<std::string> operations;  // after "restore main"
  };
  const std::vector<std::string> reset = {"inner_size main", "resize main: 1440x900", "center main", "maximize main",
                                          "show main"};
  const std::vector<std::string> kept = {"inner_size main", "outer_position main", "outer_size main", "show main"};
  const std::vector<std::string> centred = {"inner_size main", "outer_position main", "outer_size main",
                                            "center main", "show main"};
  // "top centre just past the edge": x 1520 plus half of 800 puts the top centre at 1920, the
  // first column beyond the 1920-wide monitor, so the window is centred. "now gone": x 2500 lies
  // on the second monitor (1920 to 4480), kept with two monitors and centred with one.
  const std::vector<Case> cases = {
      {"too small", platform::Size{300, 200}, {}, {}, {}, reset},
      {"too narrow only", platform::Size{319, 900}, {}, {}, {}, reset},
      {"on the monitor", platform::Size{1400, 880}, platform::Point{100, 100}, platform::Size{1400, 900}, one_monitor, kept},
      {"on the second monitor", platform::Size{800, 600}, platform::Point{2500, 0}, platform::Size{800, 600},
       two_monitors, kept},
      {"on a monitor now gone", platform::Size{800, 600}, platform::Point{2500, 0}, platform::Size{800, 600},
       one_monitor, centred},
      {"top centre just past the edge", platform::Size{800, 600}, platform::Point{1520, 100}, platform::Size{800, 600},
       one_monitor, centred},
      {"no geometry", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       {"inner_size main", "outer_position main", "outer_size main", "show main"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    test::FakeShell shell(dir / "d", dir / "c");
    platform::WindowOptions options;
    options.label = "main";
    ASSERT_TRUE(shell.create_window(options).ok());
    shell.fake_inner_size = c.inner;
    shell.fake_outer_position = c.position;
    shell.fake_outer_size = c.outer;
    shell.fake_monitors = c.monitors;
    place_restored_window(shell);
    auto ops = shell.operations();
    // ops[0] is the "create main" from create_window; this guard keeps ops[1] in range.
    ASSERT_GE(ops.size(), 2u);
    EXPECT_EQ(ops[1], "restore main");
    EXPECT_EQ(std::vector<std::string>(ops.begin() + 2, ops.end()), c.operations);
  }
}

// Without saved state, the main window is created maximized and visible at 1440 wide with a
// 1024x680 minimum, with all three hooks set, and nothing else is done. With a usable saved state,
// it is created neither maximized nor visible, restored, and shown last, so it appears only once
// it has been placed.
TEST(MainWindow, OpensHiddenWhenASavedStateIsRestored) {
  test::Harness plain;
  ASSERT_EQ(plain.shell().windows().size(), 1u);
  const platform::WindowOptions first = plain.shell().windows()[0];
  EXPECT_TRUE(first.maximized);
  EXPECT_TRUE(first.visible);
  EXPECT_EQ(first.title, "Velumora");
  EXPECT_EQ(first.width, 1440);
  EXPECT_EQ(first.min_size, (std::pair{1024, 680}));
  EXPECT_TRUE(first.handlers.on_navigation && first.handlers.on_new_window && first.handlers.allow_download);
  EXPECT_TRUE(plain.shell().operations() == std::vector<std::string>{"create main"});

  test::Harness restored(test::HarnessOptions{[](const std::filesystem::path& data) {
    // The state file is written where the harness's config folder for the app identifier lies, two
    // levels above the data folder.
    const auto config = data.parent_path().parent_path() / "config" / "com.velumora.desktop";
    std::filesystem::create_directories(config);
    std::ofstream(config / ".window-state.json") << R"({"main":{"width":1200,"height":800}})";
  }});
  const platform::WindowOptions second = restored.shell().windows()[0];
  EXPECT_FALSE(second.maximized);
  EXPECT_FALSE(second.visible);
  EXPECT_EQ(restored.shell().operations()[1], "restore main");
  EXPECT_EQ(restored.shell().operations().back(), "show main");
}

TEST(SingleInstance, TheSecondClaimNotifiesTheFirst) {
  test::TempDir dir;
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::string> notices;
  // The callback records the caller's working folder and argument count, and signals the waiting
  // test thread under the mutex, since a notice can arrive from another thread.
  auto first = platform::SingleInstance::claim(dir.path(), std::nullopt, platform::Windowing::kWindowed, {}, "/first",
                                               [&](const auto& args, const auto& cwd) {
                                                 std::lock_guard lock(mutex);
                                                 notices.push_back(cwd + " " + std::to_string(args.size()));
                                                 cv.notify_all();
                                               });
  ASSERT_TRUE(first.ok()) << first.error().detail;
  EXPECT_EQ(first->role, platform::SingleInstance::Role::kFirst);
  auto second = platform::SingleInstance::claim(dir.path(), std::nullopt, platform::Windowing::kWindowed, {"a", "b"},
                                                "/second", [](const auto&, const auto&) {});
  ASSERT_TRUE(second.ok()) << second.error().detail;
  EXPECT_EQ(second->role, platform::SingleInstance::Role::kNotified);
  {
    std::unique_lock lock(mutex);
    // Waits at most 60 seconds; if no notice arrives, the check below fails on an empty list
    // instead of hanging.
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return !notices.empty(); });
    EXPECT_EQ(notices, std::vector<std::string>{"/second 2"});
  }
  // The first ends, its socket and lock with it: the next claim is first again.
  first->instance.reset();
  first->folder.reset();
  auto third = platform::SingleInstance::claim(dir.path(), std::nullopt, platform::Windowing::kWindowed, {}, "/third",
                                               [](const auto&, const auto&) {});
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(third->role, platform::SingleInstance::Role::kFirst);
}

// A 120-character folder name makes a path longer than a Unix domain socket address can hold;
// claiming must still work, and a second claim must still reach the first.
TEST(SingleInstance, WorksWhereTheSocketPathWouldBeTooLong) {
  test::TempDir dir;
  const auto deep = dir / std::string(120, 'd');
  auto first = platform::SingleInstance::claim(deep, std::nullopt, platform::Windowing::kWindowed, {}, "",
                                               [](const auto&, const auto&) {});
  ASSERT_TRUE(first.ok()) << first.error().detail;
  auto second = platform::SingleInstance::claim(deep, std::nullopt, platform::Windowing::kWindowed, {}, "",
                                                [](const auto&, const auto&) {});
  ASSERT_TRUE(second.ok()) << second.error().detail;
  EXPECT_EQ(second->role, platform::SingleInstance::Role::kNotified);
}

}  // namespace
}  // namespace velumora::lib
