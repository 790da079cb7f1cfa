/*
 * Reads an application's untranslated name from a desktop entry file. desktop_entry_name opens the
 * path without blocking, refuses anything but a regular file and reads at most
 * kDesktopEntryReadLimit bytes. parse_desktop_entry_name then walks the lines, tracks whether it
 * is inside the main group and unescapes the first plain Name key it finds there.
 */
#include "photos/desktop_entry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.h"
#include "base/unique_fd.h"

namespace velumora::photos {
namespace {

// Matched exactly, so a header with trailing blanks does not count as the main group.
constexpr std::string_view kMainGroup = "[Desktop Entry]";

// The desktop entry format's value types: the escapes of
// string values.
std::string decode_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end of the value is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default:
        // An unknown escape keeps both characters: "\;" stays "\;".
        out += '\\';
        out += value[i];
    }
  }
  return utf8_lossy(out);
}

// Spaces and tabs around the "=" of an entry line.
std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> parse_desktop_entry_name(std::string_view text) {
  bool in_main_group = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack a newline: find gives npos, substr takes the rest, and the loop ends.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other header ends the main group; a later "[Desktop Entry]" starts it again.
      in_main_group = line == kMainGroup;
      continue;
    }
    if (!in_main_group) continue;
    const size_t equals = line.find('=');
    // "Name[xx]" keys never equal "Name", so localised names are skipped and the first plain Name
    // wins.
    if (equals == std::string_view::npos || trim_blanks(line.substr(0, equals)) != "Name") continue;
    return decode_value(trim_blanks(line.substr(equals + 1)));
  }
  return std::nullopt;
}

std::optional<std::string> desktop_entry_name(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO put in the entry's place must not hold the request.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  // fstat runs on the opened descriptor, so the type check and the reads see the same file.
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // Content past the limit is dropped; a line cut off there is parsed as it stands.
  std::string text(kDesktopEntryReadLimit, '\0');
  size_t filled = 0;
  while (filled < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + filled, text.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  text.resize(filled);
  return parse_desktop_entry_name(text);
}

}  // namespace velumora::photos
