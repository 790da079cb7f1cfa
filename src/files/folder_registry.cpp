/*
 * Keeps the id-to-path list of user folders in memory and mirrors it to folders.json through the
 * registry's DataFiles. Lookup, registration, forgetting and loading each hold registry.mutex for
 * their whole run; save_folders_json expects its caller to hold it. Path equality and display
 * names rest on components_of, which splits a path lexically and never touches the file system.
 * Registration first writes folders.last outside the lock, then changes and saves the list under
 * it.
 */
#include "files/folder_registry.h"

#include <sys/stat.h>

#include <array>
#include <chrono>

#include "base/files.h"
#include "base/data_files.h"
#include "base/shell_log.h"
#include "base/text.h"
#include "platform/ids.h"

namespace velumora::files {
namespace {

enum class ComponentKind { kRoot, kCurrent, kParent, kNormal };

// name is set only for kNormal and left empty otherwise, so the defaulted == compares the kind
// and, for ordinary names, the text.
struct Component {
  ComponentKind kind;
  std::string_view name;
  bool operator==(const Component&) const = default;
};

// Splits as the usual path rules do: a leading "/" is the root, empty pieces
// vanish, and "." counts only as the first piece of a relative path.
std::vector<Component> components_of(std::string_view path) {
  std::vector<Component> out;
  // The root is pushed first; the empty piece before the leading "/" then vanishes with the other
  // empty pieces.
  if (path.starts_with('/')) out.push_back({ComponentKind::kRoot, {}});
  size_t start = 0;
  // "<=" lets the piece after the last slash be read, even when it is empty: "/a//b/." gives root,
  // a, b.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view piece = path.substr(start, end - start);
    if (piece == ".") {
      // "./a" gives current, a, while "a/." gives just a; ".." is kept and never collapsed, so
      // "a/b/.." differs from "a".
      if (start == 0) out.push_back({ComponentKind::kCurrent, {}});
    } else if (piece == "..") {
      out.push_back({ComponentKind::kParent, {}});
    } else if (!piece.empty()) {
      out.push_back({ComponentKind::kNormal, piece});
    }
    start = end + 1;
  }
  return out;
}

// Replaces the path of an existing id in place, keeping its position, or appends a new pair, so
// ids stay unique and the order stays the order of registration; takes no lock itself.
void set_folder(FolderRegistry& registry, const std::string& id, const std::filesystem::path& path) {
  for (auto& [key, value] : registry.folders) {
    if (key == id) {
      value = path;
      return;
    }
  }
  registry.folders.emplace_back(id, path);
}

std::filesystem::path last_pick_file(const std::filesystem::path& folders_file) {
  std::filesystem::path path = folders_file;
  // folders.json becomes folders.last in the same folder.
  path.replace_extension("last");
  return path;
}

}  // namespace

bool paths_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (a.native() == b.native()) return true;
  return components_of(a.native()) == components_of(b.native());
}

std::string folder_display_name(const std::filesystem::path& path) {
  const auto components = components_of(path.native());
  if (!components.empty() && components.back().kind == ComponentKind::kNormal) {
    return utf8_lossy(components.back().name);
  }
  return utf8_lossy(path.native());
}

Result<std::filesystem::path, FileError> lookup_folder(FolderRegistry& registry, std::string_view id) {
  if (id.empty()) return FileError::kNotFound;
  std::lock_guard lock(registry.mutex);
  for (const auto& [key, path] : registry.folders) {
    // Returns a copy taken under the lock, so the caller can use it after the lock is released.
    if (key == id) return path;
  }
  return FileError::kNotFound;
}

Json register_picked_folder(FolderRegistry& registry, const std::filesystem::path& picked,
                            platform::RandomSource& random, const platform::Clock& clock) {
  const std::string text = utf8_lossy(picked.native());
  const std::filesystem::path last_pick = last_pick_file(registry.file);
  std::filesystem::path temporary = last_pick;
  temporary += ".tmp";
  (void)registry.data_files->replace(last_pick, text, temporary);

  std::lock_guard lock(registry.mutex);
  std::string id;
  for (const auto& [key, path] : registry.folders) {
    if (paths_equal(path, picked)) {
      id = key;
      break;
    }
  }
  // A new id is made only when no registered path is equal; otherwise the first equal entry's id
  // is kept and set_folder stores the new spelling under it.
  if (id.empty()) id = platform::make_random_id(random, clock);
  set_folder(registry, id, picked);
  save_folders_json(registry);
  return Json{{"id", id}, {"name", folder_display_name(picked)}, {"path", text}};
}

void forget_folder(FolderRegistry& registry, std::string_view id) {
  std::lock_guard lock(registry.mutex);
  auto& folders = registry.folders;
  for (auto it = folders.begin(); it != folders.end(); ++it) {
    if (it->first == id) {
      folders.erase(it);
      // Saved only when an entry was removed; returning right after erase means the iterator is
      // never used afterwards.
      save_folders_json(registry);
      return;
    }
  }
}

std::optional<std::filesystem::path> last_picked_folder(const FolderRegistry& registry) {
  auto text = read_file(last_pick_file(registry.file));
  // Unreadable, non-UTF-8 or empty text gives none.
  if (!text || !is_valid_utf8(*text) || text->empty()) return std::nullopt;
  std::filesystem::path path(std::move(*text));
  if (!is_existing_directory(path)) return std::nullopt;
  return path;
}

void load_folder_registry(FolderRegistry& registry) {
  std::lock_guard lock(registry.mutex);
  // Cleared first, so a missing or unreadable file leaves an empty registry.
  registry.folders.clear();
  auto text = registry.data_files->read(registry.file);
  if (!text) return;
  const auto value = parse_json(*text);
  bool usable = value && value->is_object();
  if (usable) {
    for (const auto& [id, path] : value->items()) {
      if (!path.is_string()) {
        usable = false;
        break;
      }
      // Through set_folder, an id seen again keeps its first position and takes the later path.
      set_folder(registry, id, path.get<std::string>());
    }
  }
  if (!usable) {
    // The next pick would write an empty registry over every folder in it.
    registry.folders.clear();
    registry.data_files->set_aside(registry.file);
  }
}

void save_folders_json(const FolderRegistry& registry) {
  Json object = Json::object();
  for (const auto& [id, path] : registry.folders) {
    // A single path that is not valid UTF-8 abandons the whole save, leaving the earlier
    // folders.json as it was.
    if (!is_valid_utf8(path.native())) return;
    object[id] = path.native();
  }
  std::filesystem::path temporary = registry.file;
  temporary += ".tmp";
  // The text goes to a ".tmp" sibling that replaces folders.json; a failure is only logged, and
  // the registry in memory keeps the change.
  if (auto saved = registry.data_files->replace(registry.file, json_text(object), temporary); !saved) {
    append_shell_log(registry.data_folder, "không lưu được folders.json: " + saved.error().message);
  }
}

}  // namespace velumora::files
