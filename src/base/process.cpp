/*
 * Starts other programs through posix_spawnp, which searches PATH and passes this process's
 * environment. Every entry point goes through spawn for redirections, working folder and signal
 * state; they differ in who reaps the child: start_process leaves it to the caller, start_detached
 * to a thread, run_process waits here, and run_process_capture drains standard output through a
 * pipe first.
 */
#include "base/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace velumora {
namespace {

int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A normal exit gives its code; death by a signal gives 128 plus the signal number, as shells
  // report it, so SIGKILL (9) gives 137. -1 means waitpid failed other than with EINTR.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Result<pid_t> spawn(const std::vector<std::string>& argv, const ProcessOptions& options, int stdout_fd) {
  if (argv.empty() || argv[0].empty()) return fail("spawn", "no program");
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // posix_spawnp takes non-const pointers; the strings in argv must outlive the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (options.null_stdin) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  // A capture pipe wins over null_stdout.
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  } else if (options.null_stdout) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  if (options.null_stderr) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());

  // The child starts with no signal blocked, whatever this thread blocks.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  // A signal this program ignores, such as SIGPIPE, would stay ignored in the child; reset to
  // default, a child writing to a closed pipe ends as it normally would.
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp answers its error number instead of setting errno.
  if (rc != 0) return fail("spawn", argv[0] + ": " + std::strerror(rc));
  return pid;
}

}  // namespace

Result<pid_t> start_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  return spawn(argv, options, -1);
}

Result<void> start_detached(const std::vector<std::string>& argv, const ProcessOptions& options) {
  auto pid = spawn(argv, options, -1);
  if (!pid) return pid.error();
  const pid_t child = *pid;
  try {
    std::thread([child] { wait_status(child); }).detach();
  } catch (const std::system_error&) {
    // Without a thread, wait here: a zombie would stay for the life of the program.
    wait_status(child);
  }
  return {};
}

Result<int> run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  auto pid = spawn(argv, options, -1);
  if (!pid) return pid.error();
  const int status = wait_status(*pid);
  if (status < 0) return fail("wait", std::strerror(errno));
  return status;
}

Result<ProcessOutput> run_process_capture(const std::vector<std::string>& argv, size_t limit,
                                          const ProcessOptions& options) {
  int pipe_fds[2];
  // Close-on-exec keeps both ends out of the child; the dup2 action gives it a copy as descriptor
  // 1 without that flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail("pipe", std::strerror(errno));
  auto pid = spawn(argv, options, pipe_fds[1]);
  ::close(pipe_fds[1]);
  if (!pid) {
    ::close(pipe_fds[0]);
    return pid.error();
  }
  ProcessOutput result;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Past the limit output is still read and dropped, so the child never blocks on a full pipe:
    // with limit 10000, reads of 8192 keep 8192, then 1808, then 0.
    const size_t keep = std::min(static_cast<size_t>(n), limit - std::min(limit, result.output.size()));
    result.output.append(buffer, keep);
  }
  ::close(pipe_fds[0]);
  result.status = wait_status(*pid);
  return result;
}

}  // namespace velumora
