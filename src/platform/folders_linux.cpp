/*
 * Finds the per-user data and configuration folders: an absolute XDG variable is used as given,
 * otherwise the home folder joined with the fallback, and the identifier is appended either way.
 * The home folder comes from HOME when that is absolute, otherwise from the user's password entry.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/folders.h"

namespace velumora::platform {
namespace {

Result<std::filesystem::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return std::filesystem::path(home);
  // getpwuid_r is the reentrant lookup and writes the entry's strings into this 16 KiB buffer; a
  // failed lookup, a missing entry or a relative home gives no_home.
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return std::filesystem::path(found->pw_dir);
  }
  return fail("no_home", "the home folder is unknown");
}

// XDG Base Directory: a relative value is invalid and is ignored.
Result<std::filesystem::path> xdg_dir(const char* variable, const char* fallback, std::string_view identifier) {
  if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/') {
    return std::filesystem::path(value) / identifier;
  }
  auto home = home_dir();
  if (!home) return home.error();
  return *home / fallback / identifier;
}

}  // namespace

Result<std::filesystem::path> user_data_dir(std::string_view identifier) {
  return xdg_dir("XDG_DATA_HOME", ".local/share", identifier);
}

Result<std::filesystem::path> user_config_dir(std::string_view identifier) {
  return xdg_dir("XDG_CONFIG_HOME", ".config", identifier);
}

}  // namespace velumora::platform
