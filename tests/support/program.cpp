/*
 * Starts the program under test with posix_spawn, with its stdout and stderr on pipes, and reads
 * those pipes by polling with short time-outs rather than from other threads. Output gathered so
 * far is kept in out_ and err_. Once wait_exit reaps the child, its exit status is kept in
 * status_, and the destructor kills and reaps a child whose status was never taken. Free helpers
 * search a folder's files for text and parse the address line the program prints first.
 */
#include "support/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "base/files.h"
#include <stdexcept>
#include <thread>

namespace velumora::test {

Program::Program(const std::filesystem::path& binary, const std::filesystem::path& home,
                 const std::map<std::string, std::string>& extra, const std::vector<std::string>& launcher) {
  int out[2];
  int err[2];
  // O_CLOEXEC keeps these pipe ends out of other children; dup2 in the spawned child gives it
  // stdout and stderr copies without that flag.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // Only these variables and those in extra reach the child; nothing of the test process's
  // environment is passed on.
  std::map<std::string, std::string> variables = {{"HOME", home.string()}, {"VELUMORA_HEADLESS", "1"},
                                                  {"PATH", "/usr/bin:/bin"}};
  for (const auto& [k, v] : extra) {
    // An empty value removes the variable, so {"PATH", ""} starts the child with no PATH at all.
    if (v.empty()) {
      variables.erase(k);
    } else {
      variables[k] = v;
    }
  }
  std::vector<std::string> env_text;
  for (const auto& [k, v] : variables) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> words = launcher;
  words.push_back(binary.string());
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  // posix_spawn does not search PATH, so the launcher's first word, or the binary when no launcher
  // is given, must be a usable path.
  const std::string program = words.front();
  // Signals blocked in the test process must not stay blocked in the child.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  const int rc = ::posix_spawn(&pid_, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  if (rc != 0) throw std::runtime_error("posix_spawn failed");
}

// A child whose exit was never reaped is killed and then reaped, so no zombie is left behind.
Program::~Program() {
  if (!status_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  ::close(out_fd_);
  ::close(err_fd_);
}

// Waits up to timeout for data, then does at most one read of up to 4 KiB; callers loop to gather
// more. A zero timeout only takes what is already ready.
void Program::drain(int fd, std::string& into, std::chrono::milliseconds timeout) {
  char buffer[4096];
  pollfd pfd{fd, POLLIN, 0};
  if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return;
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n > 0) into.append(buffer, static_cast<size_t>(n));
}

std::string Program::first_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Polls stdout 50 ms at a time and also takes whatever stderr has ready, so a child that fills
  // its error pipe cannot stall before printing its first line.
  while (out_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    drain(out_fd_, out_, std::chrono::milliseconds(50));
    drain(err_fd_, err_, std::chrono::milliseconds(0));
  }
  const size_t end = out_.find('\n');
  return end == std::string::npos ? std::string() : out_.substr(0, end);
}

std::string Program::error_output() {
  // Up to twenty reads, each waiting at most 10 ms, which gathers what is ready in about 200 ms at
  // most when nothing arrives.
  for (int i = 0; i < 20; ++i) drain(err_fd_, err_, std::chrono::milliseconds(10));
  return err_;
}

bool Program::wait_for_error_output(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (err_.find(text) == std::string::npos) {
    siginfo_t ended{};
    // WNOWAIT detects an exit without reaping it, so wait_exit can still collect the status later.
    const bool gone = status_ || (::waitid(P_PID, static_cast<id_t>(pid_), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                                  ended.si_pid == pid_);
    if (gone) {
      // All it wrote is in the pipe by now.
      error_output();
      return err_.find(text) != std::string::npos;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    drain(err_fd_, err_, std::chrono::milliseconds(20));
  }
  return true;
}

void Program::signal(int signo) { ::kill(pid_, signo); }

std::optional<int> Program::wait_exit(std::chrono::milliseconds timeout) {
  if (status_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // Death by a signal maps to 128 plus the signal number, so a child ended by SIGKILL reports
      // 137.
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Draining stderr here both keeps the child from blocking on a full pipe and paces the loop at
    // about 20 ms.
    drain(err_fd_, err_, std::chrono::milliseconds(20));
  }
}

// Reads each thread's comm file under /proc. The error code keeps directory_iterator from
// throwing, so a process that is gone gives an empty list.
std::vector<std::string> Program::thread_names() const {
  std::vector<std::string> names;
  const auto task = std::filesystem::path("/proc") / std::to_string(pid_) / "task";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(task, ec)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

// Errors opening or walking the tree end the search with false instead of throwing; files that
// read_file cannot read are skipped.
bool found_in_files(const std::filesystem::path& folder, const std::string& needle) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto text = read_file(it->path());
    if (text && text->find(needle) != std::string::npos) return true;
  }
  return false;
}

Launch parse_address(const std::string& line) {
  static const std::regex kAddress(R"(^http://127\.0\.0\.1:(\d+)/__k/([0-9a-f]{48})$)");
  std::smatch match;
  if (!std::regex_match(line, match, kAddress)) return {};
  return Launch{static_cast<uint16_t>(std::stoi(match[1])), match[2]};
}

}  // namespace velumora::test
