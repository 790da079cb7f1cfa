// The window shell: the one seam between the program and the desktop's
// window system. Two implementations: a headless one (no display, tests,
// VELUMORA_HEADLESS=1) and, on a desktop, GTK with a WebKit view.
//
// Threading: run() owns the calling (main) thread until the application
// exits. post() and exit() may be called from any thread; every other
// operation, and every handler, runs on the main thread.
//
// Before run(), the program registers its menu, the single-instance rule,
// its handlers and its start-up notices. run() then enforces the
// single-instance rule before anything else: a second launch notifies the
// first one and ends with 0.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/folder_claim.h"
#include "base/result.h"
#include "config/window_icon.h"
#include "platform/start_failure.h"

namespace velumora::platform {

// What the shell shows of the application and where it keeps its files,
// given when the shell is made (from the application context).
struct ShellIdentity {
  // The application identifier: it names the data and configuration
  // folders and the program's window class, which the desktop entry of the
  // same name claims.
  std::string identifier;
  std::string name;         // the product's name
  config::WindowIcon icon;  // every window's icon; static data
};

// --- the window -------------------------------------------------------------

struct WindowHandlers {
  // A navigation of the top-level frame: true lets it load.
  std::function<bool(const std::string& url)> on_navigation;
  // A request to open a new window; no window is ever opened.
  std::function<void(const std::string& url)> on_new_window;
  // A download: true lets it go on. Without a handler every download is
  // cancelled.
  std::function<bool(const std::string& url)> allow_download;
};

// What the program asks of its one window (label "main").
struct WindowOptions {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;  // inner size, logical units
  int height = 0;
  std::optional<std::pair<int, int>> min_size;
  bool resizable = true;
  bool maximizable = true;
  bool centered = false;
  bool maximized = false;
  bool visible = true;
  // Runs at the start of every document of the top-level frame only.
  std::string init_script;
  WindowHandlers handlers;
};

struct Size {
  int width = 0;
  int height = 0;
};

struct Point {
  int x = 0;
  int y = 0;
};

// A monitor's rectangle in physical pixels.
struct Monitor {
  Point position;
  Size size;
};

enum class WindowEvent { kCloseRequested, kDestroyed };

// --- the menu -------------------------------------------------------------------

struct MenuItem {
  enum class Kind {
    kCustom,     // the program's own: `id` fires the menu handler
    kSeparator,
    // Predefined items, acted on by the shell itself.
    kAbout, kServices, kHide, kHideOthers, kShowAll,
    kUndo, kRedo, kCut, kCopy, kPaste, kSelectAll,
    kMinimize, kZoom, kCloseWindow,
  };
  Kind kind = Kind::kSeparator;
  std::string label;
  std::string id;           // kCustom only
  bool enabled = true;      // kCustom only
  std::string accelerator;  // kCustom only: "CmdOrCtrl+Q"; empty for none
  // kAbout only: what the About box shows.
  std::string about_name;
  std::string about_version;
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
  bool is_window_menu = false;  // the system's window menu
};

struct Menu {
  std::vector<Submenu> submenus;
};

// --- the run loop -----------------------------------------------------------

struct RunEvent {
  enum class Kind {
    kExitRequested,  // the loop is about to end; may be prevented
    kExit,           // the loop ends now; last chance to clean up
  };
  Kind kind = Kind::kExit;
  // kExitRequested: present for an explicit exit (exit(code)), absent when
  // the loop ends on its own (the last window closed).
  std::optional<int> exit_code;
};

// What the shell tells the user about start-up, in the menu's language.
struct StartNotices {
  // The heading of a failed start's message; the failure's own text
  // follows it. Empty: the product's name.
  std::string failure_title;
  // The failed start's text: what failed, on which file, folder or port,
  // then the system's words as they are. Empty: the subject and the detail
  // alone (start_failure_text, platform/shell_common.h).
  std::function<std::string(const StartFailure& failure)> describe;
  // What a start without the single-instance check says on the error
  // stream and in shell.log: why, and that the run saves nothing in its
  // data folder. Empty: the subject and the detail alone.
  std::function<std::string(const UncheckedStart& unchecked)> describe_unchecked;
  // The label of the failure dialog's one button. Empty: GTK's own.
  std::string close_label;
  // Said on the error stream by a launch that found the program running
  // for the same data folder: when the running one has a window (it was
  // asked to show itself), and when it has none.
  std::string already_running;
  std::string already_running_headless;
};

// Flags of the window-state store: which parts of a window's state it keeps.
enum WindowStateFlags : unsigned {
  kStateSize = 1,
  kStatePosition = 2,
  kStateMaximized = 4,
};

class Shell {
 public:
  // Given this run's claim on its data folder: the single-instance lock,
  // which every write of a data file must ask (base/folder_claim.h); null
  // when the rule could not be checked (a read-only data folder, or one
  // that cannot be created), and such a run must never write its data
  // files; an uncontested claim when no single-instance rule is
  // registered.
  using SetupHook = std::function<Result<void, StartFailure>(std::shared_ptr<FolderClaim> folder_claim)>;
  // Answers true to prevent the close of that window.
  using WindowEventHandler = std::function<bool(std::string_view label, WindowEvent event)>;
  // Answers true to prevent the exit (meaningful for kExitRequested only).
  using RunEventHandler = std::function<bool(const RunEvent& event)>;
  using MenuEventHandler = std::function<void(std::string_view id)>;
  // A second launch: its arguments and working folder.
  using SecondLaunchHandler =
      std::function<void(const std::vector<std::string>& args, const std::string& working_dir)>;

  virtual ~Shell() = default;

  // The application data and configuration folders: the identifier's
  // folder under the user's data home and under the user's configuration
  // home (two folders, as XDG keeps them). Not created here.
  virtual Result<std::filesystem::path> data_dir() const = 0;
  virtual Result<std::filesystem::path> config_dir() const = 0;

  // Registration, before run().
  virtual void set_menu(Menu menu, MenuEventHandler handler) = 0;
  virtual void set_single_instance(SecondLaunchHandler handler) = 0;
  // The store keeps its file `file_name` in the configuration folder and
  // saves what `flags` name for every window when it closes or the
  // application exits.
  virtual void set_window_state_store(unsigned flags, std::string file_name) = 0;
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;
  virtual void set_start_notices(StartNotices notices) = 0;

  // A start that cannot go on: its text in the notices' words goes to the
  // error stream and, in a window shell, to a message dialog (titled with
  // the notices' heading, its button labelled with their close_label),
  // which this waits for the user (or SIGINT, SIGTERM) to close. Main
  // thread, before run() or inside it; the caller then ends.
  virtual void report_start_failure(const StartFailure& failure) = 0;

  // Runs the event loop on the calling thread. Enforces the single-instance
  // rule first (a later launch says so on the error stream, telling
  // whether the running one was asked to show its window, and ends with
  // 0), then calls `setup` once when the shell is ready, telling it whether
  // the data folder is held; a failure of either ends the loop at once
  // through report_start_failure, exit status 1. Otherwise returns the
  // exit code after the kExit event was delivered.
  virtual int run(SetupHook setup, RunEventHandler on_run_event) = 0;

  // Any thread: runs `task` on the main thread soon.
  virtual void post(std::function<void()> task) = 0;
  // Any thread: asks the loop to end with `code` (kExitRequested with the code).
  virtual void exit(int code) = 0;

  // Main thread.
  virtual Result<void> create_window(const WindowOptions& options) = 0;
  virtual bool has_window(std::string_view label) const = 0;
  virtual Result<void> unminimize(std::string_view label) = 0;
  virtual Result<void> show(std::string_view label) = 0;
  virtual Result<void> focus(std::string_view label) = 0;
  virtual Result<void> eval_script(std::string_view label, std::string_view script) = 0;
  // Applies the saved state of the window, as the store's flags say.
  virtual Result<void> restore_state(std::string_view label) = 0;
  virtual Result<Size> inner_size(std::string_view label) const = 0;      // physical pixels
  virtual Result<Point> outer_position(std::string_view label) const = 0;  // physical pixels
  virtual Result<Size> outer_size(std::string_view label) const = 0;      // physical pixels
  virtual Result<std::vector<Monitor>> monitors() const = 0;
  virtual Result<void> set_inner_size(std::string_view label, Size logical) = 0;
  virtual Result<void> center(std::string_view label) = 0;
  virtual Result<void> maximize(std::string_view label) = 0;
};

}  // namespace velumora::platform
