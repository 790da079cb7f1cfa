/*
 * Compares Windows-style paths. to_windows_path reduces a path to lower-case text with backslashes
 * and no trailing separator, and same_path compares the resolved forms of existing paths.
 * is_removable_folder accepts a folder only when it lies directly inside a given parent and, when
 * a name is given, carries exactly that name; the installer relies on it before listing or
 * deleting folders.
 */
#include "desktop_api/install_paths.h"

#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <vector>

#include "base/text.h"

namespace velumora::desktop_api {
namespace {

namespace fs = std::filesystem;

// Full lower-case mapping (SpecialCasing included) in the root locale.
std::string unicode_lower(const std::string& utf8) {
  const icu::UnicodeString source = icu::UnicodeString::fromUTF8(utf8);
  // Sixteen spare code units cover most growth; when lower-casing needs more, the first call
  // reports the needed length and the second call fills a buffer of exactly that size.
  std::vector<UChar> lowered(static_cast<size_t>(source.length()) + 16);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), source.getBuffer(),
                                source.length(), "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {  // some characters map to several
    lowered.resize(static_cast<size_t>(length));
    status = U_ZERO_ERROR;
    length = u_strToLower(lowered.data(), length, source.getBuffer(), source.length(), "", &status);
  }
  // On failure the input comes back unchanged rather than partly lowered.
  if (U_FAILURE(status)) return utf8;
  std::string out;
  icu::UnicodeString(false, lowered.data(), length).toUTF8String(out);
  return out;
}

bool has_dot_component(const fs::path& path) {
  for (const fs::path& part : path) {
    if (part == "." || part == "..") return true;
  }
  return false;
}

// "/a/b/" names the folder "/a/b": drop the empty last element that a
// trailing separator leaves.
fs::path without_trailing_separator(const fs::path& path) {
  fs::path out = path;
  while (out.has_relative_path() && !out.has_filename()) out = out.parent_path();
  return out;
}

}  // namespace

std::string to_windows_path(const fs::path& path) {
  std::string text = utf8_lossy(path.native());
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  while (text.ends_with('\\')) text.pop_back();
  return unicode_lower(text);
}

bool same_path(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const fs::path resolved_a = fs::canonical(a, ec);
  // canonical requires the path to exist, so a missing path makes the result false rather than an
  // error.
  if (ec) return false;
  const fs::path resolved_b = fs::canonical(b, ec);
  if (ec) return false;
  return resolved_a == resolved_b;  // component by component
}

bool is_removable_folder(const fs::path& folder, const fs::path& parent, std::optional<std::string_view> name) {
  if (folder.empty() || parent.empty() || !folder.is_absolute() || !parent.is_absolute()) return false;
  // Any "." or ".." component is refused outright instead of being resolved.
  if (has_dot_component(folder) || has_dot_component(parent)) return false;
  const fs::path target = without_trailing_separator(folder);
  if (!target.has_filename() || !target.has_parent_path()) return false;
  // Only the parent is compared without regard to case; the name is matched byte for byte, and
  // when no name is given, any name is accepted.
  if (to_windows_path(target.parent_path()) != to_windows_path(parent)) return false;
  return !name || target.filename().native() == *name;
}

}  // namespace velumora::desktop_api
