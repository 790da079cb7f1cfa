// The window shell without a display. The window "main" exists only as a
// name: creating it prints its address as one line on standard output, and
// every other window operation writes one fixed line to the error stream
// ("[headless] show main"), so that a supervisor can follow what happens.
//
// It has no geometry: size, position and monitor queries fail, so the
// placement of a restored window is skipped, and nothing is saved. A
// later launch for the same data folder learns that it has no window to
// bring forward, and says only that the program runs.
//
// Signals: SIGINT asks to close the window "main" (the close may be held
// by the window-event handler); SIGTERM asks the application to exit with
// code 0 through the normal exit path. The shell's process-wide handler
// takes them on whatever thread they land and wakes the loop; create one
// shell at a time.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "platform/shell.h"

namespace velumora::platform {

class HeadlessShell final : public Shell {
 public:
  // Keeps its files in the folders named by `identifier`.
  explicit HeadlessShell(std::string identifier);
  ~HeadlessShell() override;
  HeadlessShell(const HeadlessShell&) = delete;
  HeadlessShell& operator=(const HeadlessShell&) = delete;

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

 private:
  std::string identifier_;
  StartNotices notices_;
  // Loop steps; each returns the exit code once the loop must end.
  std::optional<int> close_window(const std::string& label);
  std::optional<int> request_exit(std::optional<int> code);
  Result<void> window_operation(std::string_view operation, std::string_view label);

  int signal_fd_ = -1;  // read end of the pipe the signal handler writes to
  int signal_write_fd_ = -1;
  int wake_fd_ = -1;
  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  std::set<std::string, std::less<>> windows_;  // main thread only
  std::optional<int> finished_;  // main thread only: set when the loop must end
  WindowEventHandler window_handler_;
  RunEventHandler run_handler_;
  SecondLaunchHandler second_launch_handler_;
};

}  // namespace velumora::platform
