#include "files/folder_paths.h"

#include <sys/stat.h>

#include <array>

#include "base/text.h"
#include "files/folder_registry.h"

namespace velumora::files {
namespace {

constexpr size_t kMaxComponentBytes = 255;
constexpr std::string_view kForbiddenCharacters = "\\:*?\"<>|";
constexpr std::array<std::string_view, 4> kReservedStems = {"CON", "PRN", "AUX", "NUL"};

bool has_forbidden_character(std::string_view component) {
  for (size_t i = 0; i < component.size(); ++i) {
    const auto byte = static_cast<unsigned char>(component[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (kForbiddenCharacters.find(static_cast<char>(byte)) != std::string_view::npos) return true;
    // U+0080..U+009F are C2 80..C2 9F in UTF-8.
    if (byte == 0xC2 && i + 1 < component.size()) {
      const auto next = static_cast<unsigned char>(component[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

bool is_reserved_stem(std::string_view component) {
  const std::string stem = ascii_upper(component.substr(0, component.find('.')));
  for (std::string_view reserved : kReservedStems) {
    if (stem == reserved) return true;
  }
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' &&
         stem[3] <= '9';
}

}  // namespace

bool is_allowed_component(std::string_view component) {
  if (component.empty() || component.size() > kMaxComponentBytes) return false;
  if (component.back() == ' ' || component.back() == '.') return false;
  if (!is_valid_utf8(component) || has_forbidden_character(component)) return false;
  if (is_reserved_stem(component)) return false;
  return component != "." && component != "..";
}

Result<std::filesystem::path, FileError> resolve_folder_path(FolderRegistry& registry, std::string_view id,
                                                             std::string_view rel) {
  auto folder = lookup_folder(registry, id);
  if (!folder) return folder.error();

  std::filesystem::path relative;
  if (!rel.empty()) {
    size_t start = 0;
    for (;;) {
      const size_t slash = rel.find('/', start);
      const std::string_view component = rel.substr(start, slash == std::string_view::npos ? slash : slash - start);
      if (!is_allowed_component(component)) return FileError::kBadPath;
      relative /= std::filesystem::path(component);
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
  }

  struct stat st {};
  if (::stat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return FileError::kGone;
  if (relative.empty()) return std::move(*folder);
  return *folder / relative;
}

}  // namespace velumora::files
