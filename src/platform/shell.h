// The window shell: the one seam between the program and the desktop's
// window system. Two implementations: a headless one (no display, tests,
// VELUMORA_HEADLESS=1) and, on a desktop, GTK with a WebKit view.
//
// Threading: run() owns the calling (main) thread until the application
// exits. post() and exit() may be called from any thread; every other
// operation, and every handler, runs on the main thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace velumora::platform {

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
};

enum class WindowEvent { kCloseRequested, kDestroyed };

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

class Shell {
 public:
  using SetupHook = std::function<Result<void>()>;
  // Answers true to prevent the close of that window.
  using WindowEventHandler = std::function<bool(std::string_view label, WindowEvent event)>;
  // Answers true to prevent the exit (meaningful for kExitRequested only).
  using RunEventHandler = std::function<bool(const RunEvent& event)>;

  virtual ~Shell() = default;

  // The application data and configuration folders ("com.velumora.desktop"
  // under the user's data and configuration homes). Not created here.
  virtual Result<std::filesystem::path> data_dir() const = 0;
  virtual Result<std::filesystem::path> config_dir() const = 0;

  // Registration, before run().
  virtual void set_window_event_handler(WindowEventHandler handler) = 0;

  // Runs the event loop on the calling thread. Calls `setup` once when the
  // shell is ready; an error from it ends the loop at once (its message goes
  // to the error stream, exit status 1). Otherwise returns the exit code
  // after the kExit event was delivered.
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
};

}  // namespace velumora::platform
