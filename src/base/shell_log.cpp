/*
 * Writes shell.log lines and falls back to the error stream. Each public entry goes through
 * write_log_line, and its answer alone decides whether the "[Velumora]" line also goes out.
 * append_shell_log writes to the error stream only when the log refused the line,
 * append_to_shell_log never does, and tell_in_shell_log_and_error_stream always does.
 */
#include "base/shell_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/files.h"

namespace velumora {
namespace {

// The line appended to the log; true when all of it was written.
bool write_log_line(const std::filesystem::path& folder, std::string_view message,
                    std::chrono::system_clock::time_point now) {
  const std::filesystem::path path = folder / "shell.log";
  struct stat st {};
  // A log past kShellLogLimit is removed whole; O_CREAT below then starts a new file holding just
  // this line. A missing log fails stat and is simply created.
  if (::stat(path.c_str(), &st) == 0 && static_cast<uintmax_t>(st.st_size) > kShellLogLimit) {
    ::unlink(path.c_str());
  }
  (void)create_folders(folder);
  // The 0666 mode applies only when the file is created, and the process umask still narrows it.
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
  if (!fd.valid()) return false;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // A clock set before the epoch writes 0 rather than a negative number.
  std::string line = std::to_string(seconds < 0 ? 0 : seconds);
  line += ' ';
  line += message;
  line += '\n';
  // One write keeps concurrent lines whole (O_APPEND).
  return ::write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
}

void write_error_stream_line(std::string_view message) {
  std::fprintf(stderr, "[Velumora] %.*s\n", static_cast<int>(message.size()), message.data());
}

}  // namespace

void append_shell_log(const std::filesystem::path& folder, std::string_view message) {
  append_shell_log(folder, message, std::chrono::system_clock::now());
}

void append_shell_log(const std::filesystem::path& folder, std::string_view message,
                      std::chrono::system_clock::time_point now) {
  // Only a failed or short write sends the message to the error stream, so it is never printed
  // twice.
  if (!write_log_line(folder, message, now)) write_error_stream_line(message);
}

bool append_to_shell_log(const std::filesystem::path& folder, std::string_view message) {
  return write_log_line(folder, message, std::chrono::system_clock::now());
}

void tell_in_shell_log_and_error_stream(const std::filesystem::path& folder, std::string_view message) {
  (void)append_to_shell_log(folder, message);
  write_error_stream_line(message);
}

}  // namespace velumora
