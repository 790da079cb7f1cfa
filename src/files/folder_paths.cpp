#include "files/folder_paths.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>

#include "base/files.h"
#include "base/folder_walk.h"
#include "base/text.h"
#include "files/folder_registry.h"
#include "files/part_files.h"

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

// The canonical form of the deepest existing ancestor of `path` (the path
// itself when it exists) joined with the components below it. A dangling
// link counts as missing: no write here follows one. The ancestor is found
// by one walk down and canonicalised once, so the cost stays linear in the
// path's depth however many levels are missing.
Result<std::filesystem::path, FileError> canonical_destination(const std::filesystem::path& path) {
  auto split = split_at_existing(path);
  if (!split) return disk_full_or_io(split.error());
  auto canonical = canonical_path(split->opened.get(), split->existing);
  if (!canonical) return disk_full_or_io(canonical.error());
  return split->rest.empty() ? std::move(*canonical) : *canonical / split->rest;
}

std::filesystem::path canonical_or_self(const std::filesystem::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return path.lexically_normal();
  std::filesystem::path canonical(resolved);
  ::free(resolved);
  return canonical;
}

enum class PartNames { kAllow, kRefuse };

// resolve_folder_path; kRefuse also refuses a last component that ends in
// the part suffix, in the same place and with the same answer as the
// component rules.
Result<std::filesystem::path, FileError> resolve_in_folder(FolderRegistry& registry, std::string_view id,
                                                           std::string_view rel, PartNames part_names) {
  auto folder = lookup_folder(registry, id);
  if (!folder) return folder.error();

  std::filesystem::path relative;
  if (!rel.empty()) {
    size_t start = 0;
    for (;;) {
      const size_t slash = rel.find('/', start);
      const std::string_view component = rel.substr(start, slash == std::string_view::npos ? slash : slash - start);
      if (!is_allowed_component(component)) return FileError::kBadPath;
      const bool last = slash == std::string_view::npos;
      if (last && part_names == PartNames::kRefuse && component.ends_with(kPartSuffix)) return FileError::kBadPath;
      relative /= std::filesystem::path(component);
      if (last) break;
      start = slash + 1;
    }
  }

  if (!folder->is_absolute()) return FileError::kGone;
  struct stat st {};
  if (::stat(folder->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return FileError::kGone;
  if (relative.empty()) return std::move(*folder);
  return *folder / relative;
}

// resolve_in_folder, then the data folder kept out of reach.
Result<std::filesystem::path, FileError> resolve_for_writing(FolderRegistry& registry, std::string_view id,
                                                             std::string_view rel, PartNames part_names) {
  auto path = resolve_in_folder(registry, id, rel, part_names);
  if (!path) return path.error();
  auto destination = canonical_destination(*path);
  if (!destination) return destination.error();
  if (is_inside(*destination, canonical_or_self(registry.data_folder))) return FileError::kBadPath;
  return path;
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
  return resolve_in_folder(registry, id, rel, PartNames::kAllow);
}

Result<std::filesystem::path, FileError> resolve_folder_write_path(FolderRegistry& registry, std::string_view id,
                                                                   std::string_view rel) {
  return resolve_for_writing(registry, id, rel, PartNames::kAllow);
}

Result<std::filesystem::path, FileError> resolve_folder_file_target(FolderRegistry& registry, std::string_view id,
                                                                    std::string_view rel) {
  if (rel.empty()) return FileError::kBadPath;
  return resolve_for_writing(registry, id, rel, PartNames::kRefuse);
}

}  // namespace velumora::files
