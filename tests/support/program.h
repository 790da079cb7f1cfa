// Runs the built program as a child process for end-to-end tests: with its
// own HOME, headless, its standard output and error captured.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velumora::test {

class Program {
 public:
  // Starts `binary` with a clean environment: HOME=home, VELUMORA_HEADLESS=1,
  // PATH, plus `extra` variables; an empty value in `extra` leaves that
  // variable out. `launcher`, when given, is a command (absolute path first)
  // that starts the binary, given as its last argument.
  Program(const std::filesystem::path& binary, const std::filesystem::path& home,
          const std::map<std::string, std::string>& extra = {}, const std::vector<std::string>& launcher = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  // The time-outs below are give-ups: long enough for a start or an exit
  // on a busy machine, so that only a failing test reaches them.
  // The first line of standard output (without its line end), waiting up
  // to `timeout`; empty when none came.
  std::string first_line(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Everything the program wrote to its error stream so far.
  std::string error_output();
  // Waits until the error stream holds `text`; false when `timeout` passed
  // or the program ended first.
  bool wait_for_error_output(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  void signal(int signo);
  // The exit status, or nothing when it did not exit in time.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // The OS names of the program's threads.
  std::vector<std::string> thread_names() const;

 private:
  void drain(int fd, std::string& into, std::chrono::milliseconds timeout);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  std::optional<int> status_;
};

// The window's address the headless program prints first:
// "http://127.0.0.1:{port}/__k/{token}".
struct Launch {
  uint16_t port = 0;  // 0 when the line is not such an address
  std::string token;
};
Launch parse_address(const std::string& line);

// True when `needle` occurs in any file under `folder`.
bool found_in_files(const std::filesystem::path& folder, const std::string& needle);

}  // namespace velumora::test
