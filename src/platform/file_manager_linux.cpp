/*
 * Reveals a path in the desktop file manager. reveal stats the path to choose ShowFolders or
 * ShowItems and runs the gdbus call. Only when that call fails or exits non-zero does it open the
 * containing folder with gio. file_uri percent-encodes each path byte for both commands.
 */
#include <sys/stat.h>

#include "base/process.h"
#include "platform/file_manager.h"

namespace velumora::platform {
namespace {

constexpr const char* kCallTimeoutSeconds = "10";

bool is_unreserved_or_slash(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/';
}

class DesktopFileManager final : public FileManager {
 public:
  bool reveal(const std::filesystem::path& path) override {
    struct stat st {};
    // A path that stat cannot read, such as a missing one, is treated as an item.
    const bool is_folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    ProcessOptions quiet;
    quiet.null_stdin = true;
    quiet.null_stdout = true;
    quiet.null_stderr = true;
    auto shown = run_process(show_in_file_manager_command(path, is_folder), quiet);
    if (shown && *shown == 0) return true;
    // No FileManager1 service: open the folder that holds the item (or the
    // folder itself), never the item.
    const std::filesystem::path folder = is_folder ? path : path.parent_path();
    return start_detached({"gio", "open", file_uri(folder)}, quiet).ok();
  }
};

}  // namespace

std::string file_uri(const std::filesystem::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  for (const char byte : path.native()) {
    const auto c = static_cast<unsigned char>(byte);
    if (is_unreserved_or_slash(c)) {
      uri += byte;
    } else {
      uri += '%';
      // Each byte becomes two upper-case hex digits, high nibble first: a space gives "%20", and
      // the UTF-8 bytes of "é" give "%C3%A9".
      uri += kHex[c >> 4];
      uri += kHex[c & 0x0F];
    }
  }
  return uri;
}

std::vector<std::string> show_in_file_manager_command(const std::filesystem::path& path, bool is_folder) {
  // The URI sits in single quotes as a one-element string array, and file_uri never emits a quote.
  return {"gdbus",
          "call",
          "--session",
          "--timeout",
          kCallTimeoutSeconds,
          "--dest",
          "org.freedesktop.FileManager1",
          "--object-path",
          "/org/freedesktop/FileManager1",
          "--method",
          is_folder ? "org.freedesktop.FileManager1.ShowFolders" : "org.freedesktop.FileManager1.ShowItems",
          "['" + file_uri(path) + "']",
          "''"};  // the start-up notification id: none
}

FileManager& system_file_manager() {
  static DesktopFileManager manager;
  return manager;
}

}  // namespace velumora::platform
