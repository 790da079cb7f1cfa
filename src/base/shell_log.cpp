#include "base/shell_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/files.h"

namespace velumora {

void append_shell_log(const std::filesystem::path& folder, std::string_view message) {
  append_shell_log(folder, message, std::chrono::system_clock::now());
}

void append_shell_log(const std::filesystem::path& folder, std::string_view message,
                      std::chrono::system_clock::time_point now) {
  const std::filesystem::path path = folder / "shell.log";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && static_cast<uintmax_t>(st.st_size) > kShellLogLimit) {
    ::unlink(path.c_str());
  }
  (void)create_folders(folder);
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  std::string line = std::to_string(seconds < 0 ? 0 : seconds);
  line += ' ';
  line += message;
  line += '\n';
  // One write keeps concurrent lines whole (O_APPEND).
  [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace velumora
