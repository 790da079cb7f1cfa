/*
 * Runs the shell's loop as a poll over two descriptors: a nonblocking pipe into which the
 * process-wide SIGINT and SIGTERM handler writes signal numbers, and an eventfd that post() bumps
 * after queueing a task under the mutex. run() turns each signal byte into a close or exit request
 * and drains queued tasks in batches. exit() reaches the loop as a posted task that sets
 * finished_. Windows are only names in a set, so closing the last one, or an exit request the
 * run-event handler does not hold, ends the loop with a code.
 */
#include "platform/headless_shell.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "platform/folders.h"
#include "platform/shell_common.h"

namespace velumora::platform {
namespace {

// The write end of the shell's signal pipe, for the handler. Blocking the
// signals in every thread and reading them from a signalfd is not possible:
// libraries linked into the program (WebKit's JavaScript engine) start
// threads before main() with the signals unblocked, and a signal that lands
// there would end the process.
std::atomic<int> signal_pipe{-1};
// The handler loads this atomic, and a lock-based atomic there could deadlock against the thread
// it interrupted.
static_assert(std::atomic<int>::is_always_lock_free, "read in a signal handler");

// Sends the signal number as one byte. If the nonblocking pipe is full, the write fails and that
// signal is dropped. errno is restored because the handler may interrupt code that reads errno
// afterwards.
void forward_signal(int signo) {
  const int saved_errno = errno;
  const auto byte = static_cast<unsigned char>(signo);
  [[maybe_unused]] const ssize_t n = ::write(signal_pipe.load(), &byte, 1);
  errno = saved_errno;
}

void set_signal_action(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // SA_RESTART makes most system calls interrupted on other threads resume instead of failing.
  // poll() on the loop thread still returns EINTR, which run() retries.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

HeadlessShell::HeadlessShell(std::string identifier) : identifier_(std::move(identifier)) {
  int fds[2];
  // If the pipe cannot be made, no handler is installed and the signals keep their default action.
  // signal_fd_ stays -1, and poll ignores a negative descriptor.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    signal_fd_ = fds[0];
    signal_write_fd_ = fds[1];
    // The write end is published before the handler is installed, so a signal arriving at once
    // finds a valid descriptor.
    signal_pipe.store(signal_write_fd_);
    set_signal_action(forward_signal);
  }
  // The eventfd counter only wakes the loop: post adds 1, and one read resets it to 0.
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

HeadlessShell::~HeadlessShell() {
  if (signal_write_fd_ >= 0) {
    // The default action is restored before the pipe is forgotten and closed, so the handler never
    // writes to a closed or reused descriptor.
    set_signal_action(SIG_DFL);
    signal_pipe.store(-1);
    ::close(signal_write_fd_);
  }
  if (signal_fd_ >= 0) ::close(signal_fd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

Result<std::filesystem::path> HeadlessShell::data_dir() const { return user_data_dir(identifier_); }

Result<std::filesystem::path> HeadlessShell::config_dir() const { return user_config_dir(identifier_); }

void HeadlessShell::set_menu(Menu, MenuEventHandler) {}  // no menu bar without a display

void HeadlessShell::set_single_instance(SecondLaunchHandler handler) { second_launch_handler_ = std::move(handler); }

void HeadlessShell::set_window_state_store(unsigned, std::string) {}  // no geometry to keep

void HeadlessShell::set_window_event_handler(WindowEventHandler handler) { window_handler_ = std::move(handler); }

void HeadlessShell::set_start_notices(StartNotices notices) { notices_ = std::move(notices); }

// No one to show a dialog to: the error stream is the whole report.
void HeadlessShell::report_start_failure(const StartFailure& failure) {
  std::fprintf(stderr, "%s\n", start_failure_text(notices_, failure).c_str());
}

int HeadlessShell::run(SetupHook setup, RunEventHandler on_run_event) {
  run_handler_ = std::move(on_run_event);
  std::unique_ptr<SingleInstance> instance;
  // When start_run answers a code, the run ends there and never enters the loop.
  if (auto done = start_run(*this, Windowing::kHeadless, second_launch_handler_, setup, notices_, instance)) {
    return *done;
  }
  for (;;) {
    pollfd fds[2] = {{signal_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      std::perror("headless shell");
      return 1;
    }
    if (fds[0].revents & POLLIN) {
      unsigned char signals[16];
      // Reads at most 16 signal bytes; any further bytes stay readable and poll reports them on
      // the next round. A failed read gives -1, so the loop body does not run.
      const ssize_t count = ::read(signal_fd_, signals, sizeof signals);
      for (ssize_t i = 0; i < count; ++i) {
        // A SIGTERM byte asks to exit with 0. Any other byte, that is SIGINT, asks to close
        // "main".
        const std::optional<int> done = signals[i] == SIGTERM ? request_exit(0) : close_window("main");
        if (done) return *done;
      }
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count = 0;
      // The counter's value is unused: one wake drains every queued task.
      [[maybe_unused]] ssize_t n = ::read(wake_fd_, &count, sizeof count);
      std::deque<std::function<void()>> batch;
      {
        std::lock_guard lock(tasks_mutex_);
        // Tasks run with the lock released, so they can call post() themselves; tasks posted
        // meanwhile wait for the next wake.
        batch.swap(tasks_);
      }
      for (auto& task : batch) {
        task();
        // Once a task sets finished_, the rest of the batch is dropped and run() returns.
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

// An unknown label goes straight to an exit request. A kCloseRequested handler answering true
// keeps the window. Removing the last window asks to exit with no code.
std::optional<int> HeadlessShell::close_window(const std::string& label) {
  if (!windows_.contains(label)) return request_exit(std::nullopt);
  if (window_handler_ && window_handler_(label, WindowEvent::kCloseRequested)) return std::nullopt;
  windows_.erase(label);
  std::fprintf(stderr, "[headless] close %s\n", label.c_str());
  if (window_handler_) window_handler_(label, WindowEvent::kDestroyed);
  if (windows_.empty()) return request_exit(std::nullopt);
  return std::nullopt;
}

// A handler answering true to kExitRequested keeps the loop running. Otherwise kExit is delivered
// and the code is answered, 0 when none: SIGINT closing the only window "main" ends with 0.
std::optional<int> HeadlessShell::request_exit(std::optional<int> code) {
  if (run_handler_ && run_handler_(RunEvent{RunEvent::Kind::kExitRequested, code})) return std::nullopt;
  if (run_handler_) run_handler_(RunEvent{RunEvent::Kind::kExit, std::nullopt});
  return code.value_or(0);
}

Result<void> HeadlessShell::create_window(const WindowOptions& options) {
  if (windows_.contains(options.label)) return fail("window_exists", "a window with this label exists");
  windows_.insert(options.label);
  // Flushed so that a supervisor reading a pipe sees the address line at once.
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

// These fail even for an existing window, since there is no display to measure.
Result<Size> HeadlessShell::inner_size(std::string_view) const { return fail("headless", "no display"); }
Result<Point> HeadlessShell::outer_position(std::string_view) const { return fail("headless", "no display"); }
Result<Size> HeadlessShell::outer_size(std::string_view) const { return fail("headless", "no display"); }
Result<std::vector<Monitor>> HeadlessShell::monitors() const { return fail("headless", "no display"); }

Result<void> HeadlessShell::set_inner_size(std::string_view label, Size) { return window_operation("resize", label); }
Result<void> HeadlessShell::center(std::string_view label) { return window_operation("center", label); }
Result<void> HeadlessShell::maximize(std::string_view label) { return window_operation("maximize", label); }

}  // namespace velumora::platform
