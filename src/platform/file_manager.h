// Shows a place in the desktop's file manager: a folder is opened, anything
// else is shown selected in its folder. The item itself is never opened or
// run, so a document or a program in a user folder stays untouched.
//
// The Linux implementation asks the freedesktop FileManager1 service over
// D-Bus (gdbus), and without one opens the folder with gio; argument
// vectors only, every child reaped. Thread-safe; blocks for at most the
// D-Bus call's time-out.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velumora::platform {

class FileManager {
 public:
  virtual ~FileManager() = default;
  // True when the file manager was reached; what it then shows (for a
  // missing path, for example) is not observed.
  virtual bool reveal(const std::filesystem::path& path) = 0;
};

FileManager& system_file_manager();

// "file://" and the path with every byte outside the URI's unreserved
// characters and "/" percent-encoded (RFC 8089, RFC 3986 §2.1); the result
// holds no quote or backslash, so it can stand in a D-Bus string literal.
std::string file_uri(const std::filesystem::path& path);

// The gdbus command that asks FileManager1 to show `path`: ShowFolders for
// a folder, ShowItems for anything else.
std::vector<std::string> show_in_file_manager_command(const std::filesystem::path& path, bool is_folder);

}  // namespace velumora::platform
