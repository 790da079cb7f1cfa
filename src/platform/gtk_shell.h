// The window shell on a desktop: GTK 3 windows, each a menu bar over a
// WebKitGTK 4.1 web view (platform/gtk_web_view.h, platform/gtk_menu.h),
// and the window-state store.
//
// Loop: run() runs gtk_main() on the main thread. post() and exit() queue
// their work on GLib's default main context and may be called from any
// thread; exit() delivers the run events in the headless shell's order.
// Signals: SIGINT asks to close the window "main", SIGTERM asks to exit
// with code 0. They arrive through GLib's signal sources, so, unlike the
// headless shell, this one leaves them unblocked.
//
// Pickers: pickers() shows GTK's file chooser over the window "main"
// (platform/gtk_pickers.h); the dialogs end with none when that window goes
// or the loop ends.
//
// Geometry is answered in physical pixels (GTK's logical units times the
// scale factor). The inner size is the window's content: menu bar and web
// view. The store saves each window's size and position while not
// maximised, and whether it is maximised, when the window closes and when
// the application exits.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/gtk_pickers.h"
#include "platform/shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebContext WebKitWebContext;

namespace velumora::platform {

class GtkShell final : public Shell {
 public:
  // The shell, with GTK initialised on the calling (main) thread; nothing
  // when GTK cannot open the display. The program's name and window class
  // become the identifier (so the desktop ties its windows to the desktop
  // entry of that name), and the identity's icon every window's icon.
  static std::unique_ptr<GtkShell> create(const ShellIdentity& identity);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  Result<std::filesystem::path> data_dir() const override;
  Result<std::filesystem::path> config_dir() const override;
  void set_menu(Menu menu, MenuEventHandler handler) override;
  void set_single_instance(SecondLaunchHandler handler) override;
  void set_window_state_store(unsigned flags, std::string file_name) override;
  void set_window_event_handler(WindowEventHandler handler) override;
  void set_start_notices(StartNotices notices) override;
  void report_start_failure(const StartFailure& failure) override;
  int run(SetupHook setup, RunEventHandler on_run_event) override;
  void post(std::function<void()> task) override;
  void exit(int code) override;
  Result<void> create_window(const WindowOptions& options) override;
  bool has_window(std::string_view label) const override;
  Result<void> unminimize(std::string_view label) override;
  Result<void> show(std::string_view label) override;
  Result<void> focus(std::string_view label) override;
  Result<void> eval_script(std::string_view label, std::string_view script) override;
  Result<void> restore_state(std::string_view label) override;
  Result<Size> inner_size(std::string_view label) const override;
  Result<Point> outer_position(std::string_view label) const override;
  Result<Size> outer_size(std::string_view label) const override;
  Result<std::vector<Monitor>> monitors() const override;
  Result<void> set_inner_size(std::string_view label, Size logical) override;
  Result<void> center(std::string_view label) override;
  Result<void> maximize(std::string_view label) override;

  // The file choosers of this shell's window "main"; they live as long as
  // the shell. Any thread.
  Pickers& pickers() { return *pickers_; }

 private:
  struct Window;

  explicit GtkShell(std::string identifier);
  Result<Window*> find(std::string_view label) const;
  // Runs `action` on the window `label`; fails when there is none.
  Result<void> act_on(std::string_view label, const std::function<void(Window&)>& action);
  // Loop steps, on the main thread; each answers the exit code once the
  // loop must end, and finish() ends it.
  std::optional<int> close_window(const std::string& label);
  std::optional<int> request_exit(std::optional<int> code);
  void finish(std::optional<int> code);
  // SIGINT and SIGTERM end a start failure's dialog; false when none is open.
  bool close_failure_dialog();
  std::optional<std::filesystem::path> state_file() const;
  void save_state(const Window& window) const;
  DialogParent dialog_parent() const;

  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;  // main thread only
  std::optional<int> finished_;  // main thread only: set when the loop must end
  std::optional<Menu> menu_;
  MenuEventHandler menu_handler_;
  WindowEventHandler window_handler_;
  RunEventHandler run_handler_;
  SecondLaunchHandler second_launch_handler_;
  unsigned state_flags_ = 0;
  std::string identifier_;
  StartNotices notices_;
  GtkWidget* failure_dialog_ = nullptr;  // while report_start_failure waits
  std::string state_file_name_;  // empty: no store
  WebKitWebContext* web_context_ = nullptr;  // made with the first window
  unsigned signal_sources_[2] = {0, 0};
  std::unique_ptr<GtkPickers> pickers_;
};

}  // namespace velumora::platform
