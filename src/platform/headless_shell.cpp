#include "platform/headless_shell.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/folders.h"
#include "platform/shell_common.h"

namespace velumora::platform {
namespace {

sigset_t handled_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

HeadlessShell::HeadlessShell() {
  const sigset_t set = handled_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HeadlessShell::~HeadlessShell() {
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

Result<std::filesystem::path> HeadlessShell::data_dir() const { return user_data_dir(kAppIdentifier); }

Result<std::filesystem::path> HeadlessShell::config_dir() const { return user_config_dir(kAppIdentifier); }

void HeadlessShell::set_menu(Menu, MenuEventHandler) {}  // no menu bar without a display

void HeadlessShell::set_single_instance(SecondLaunchHandler handler) { second_launch_handler_ = std::move(handler); }

void HeadlessShell::set_window_state_store(unsigned, std::string) {}  // no geometry to keep

void HeadlessShell::set_window_event_handler(WindowEventHandler handler) { window_handler_ = std::move(handler); }

int HeadlessShell::run(SetupHook setup, RunEventHandler on_run_event) {
  run_handler_ = std::move(on_run_event);
  std::unique_ptr<SingleInstance> instance;
  if (second_launch_handler_) {
    auto claimed = claim_single_instance(*this, second_launch_handler_);
    if (!claimed) {
      std::fprintf(stderr, "%s\n", claimed.error().message.c_str());
      return 1;
    }
    if (claimed->role == SingleInstance::Role::kNotified) return 0;
    instance = std::move(claimed->instance);
  }
  if (auto ready = setup(); !ready) {
    std::fprintf(stderr, "%s\n", ready.error().message.c_str());
    return 1;
  }
  for (;;) {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("headless shell");
      return 1;
    }
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        std::optional<int> done = info.ssi_signo == SIGTERM ? request_exit(0) : close_window("main");
        if (done) return *done;
      }
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
      std::deque<std::function<void()>> batch;
      {
        std::lock_guard lock(tasks_mutex_);
        batch.swap(tasks_);
      }
      for (auto& task : batch) {
        task();
        if (finished_) return *finished_;
      }
    }
  }
}

void HeadlessShell::post(std::function<void()> task) {
  {
    std::lock_guard lock(tasks_mutex_);
    tasks_.push_back(std::move(task));
  }
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(wake_fd_, &one, sizeof one);
}

void HeadlessShell::exit(int code) {
  // Delivered as a signal-like event of the loop: the answer is only known
  // there, after the run-event handler saw the request.
  post([this, code] { finished_ = request_exit(code); });
}

std::optional<int> HeadlessShell::close_window(const std::string& label) {
  if (!windows_.contains(label)) return request_exit(std::nullopt);
  if (window_handler_ && window_handler_(label, WindowEvent::kCloseRequested)) return std::nullopt;
  windows_.erase(label);
  std::fprintf(stderr, "[headless] close %s\n", label.c_str());
  if (window_handler_) window_handler_(label, WindowEvent::kDestroyed);
  if (windows_.empty()) return request_exit(std::nullopt);
  return std::nullopt;
}

std::optional<int> HeadlessShell::request_exit(std::optional<int> code) {
  if (run_handler_ && run_handler_(RunEvent{RunEvent::Kind::kExitRequested, code})) return std::nullopt;
  if (run_handler_) run_handler_(RunEvent{RunEvent::Kind::kExit, std::nullopt});
  return code.value_or(0);
}

Result<void> HeadlessShell::create_window(const WindowOptions& options) {
  if (windows_.contains(options.label)) return fail("window_exists", "a window with this label exists");
  windows_.insert(options.label);
  std::fprintf(stdout, "%s\n", options.url.c_str());
  std::fflush(stdout);
  return {};
}

bool HeadlessShell::has_window(std::string_view label) const { return windows_.contains(label); }

Result<void> HeadlessShell::window_operation(std::string_view operation, std::string_view label) {
  if (!windows_.contains(label)) return fail("no_window", "no such window");
  std::fprintf(stderr, "[headless] %.*s %.*s\n", static_cast<int>(operation.size()), operation.data(),
               static_cast<int>(label.size()), label.data());
  return {};
}

Result<void> HeadlessShell::unminimize(std::string_view label) { return window_operation("unminimize", label); }
Result<void> HeadlessShell::show(std::string_view label) { return window_operation("show", label); }
Result<void> HeadlessShell::focus(std::string_view label) { return window_operation("focus", label); }
Result<void> HeadlessShell::eval_script(std::string_view label, std::string_view) {
  return window_operation("eval", label);
}

Result<void> HeadlessShell::restore_state(std::string_view label) { return window_operation("restore", label); }

Result<Size> HeadlessShell::inner_size(std::string_view) const { return fail("headless", "no display"); }
Result<Point> HeadlessShell::outer_position(std::string_view) const { return fail("headless", "no display"); }
Result<Size> HeadlessShell::outer_size(std::string_view) const { return fail("headless", "no display"); }
Result<std::vector<Monitor>> HeadlessShell::monitors() const { return fail("headless", "no display"); }

Result<void> HeadlessShell::set_inner_size(std::string_view label, Size) { return window_operation("resize", label); }
Result<void> HeadlessShell::center(std::string_view label) { return window_operation("center", label); }
Result<void> HeadlessShell::maximize(std::string_view label) { return window_operation("maximize", label); }

}  // namespace velumora::platform
