#include "files/part_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/digest.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "files/folder_registry.h"

namespace velumora::files {
namespace {

bool contains(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& path) {
  return std::any_of(paths.begin(), paths.end(), [&](const auto& p) { return paths_equal(p, path); });
}

// Everything the list file must name: this run's part files and the
// leftovers the clean-up thread has not reached yet.
std::vector<std::filesystem::path> listed_paths(const PartFileSet& set) {
  std::vector<std::filesystem::path> listed = set.paths;
  for (const auto& leftover : set.leftovers) {
    if (!contains(listed, leftover)) listed.push_back(leftover);
  }
  return listed;
}

void write_part_list(const std::vector<std::filesystem::path>& listed, const std::filesystem::path& parts_file) {
  Json list = Json::array();
  for (const auto& path : listed) {
    if (!is_valid_utf8(path.native())) return;
    list.push_back(path.native());
  }
  (void)write_file_atomic(parts_file, json_text(list));
}

// At start-up and exit: the list file goes when nothing is left to name.
void settle_part_list(const PartFileSet& set) {
  const auto listed = listed_paths(set);
  if (listed.empty()) {
    ::unlink(set.file.c_str());
  } else {
    write_part_list(listed, set.file);
  }
}

// True when the file is gone: deleted now, or missing already.
bool delete_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

}  // namespace

std::filesystem::path part_path_of(const std::filesystem::path& target) {
  const std::string name = target.filename().native();
  if (name.size() + kPartSuffix.size() <= kMaxPartNameBytes) {
    std::filesystem::path part = target;
    part += kPartSuffix;
    return part;
  }
  // Too long for a name: the target's name cut to a whole character, then
  // a digest of all of it, which keeps the part names of two targets apart.
  constexpr size_t kKeptBytes = kMaxPartNameBytes - kPartSuffix.size() - 1 - kPartDigestHexDigits;
  static_assert(kKeptBytes == 208);
  size_t cut = kKeptBytes;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  const Sha256Digest digest = sha256(name);
  std::string part_name = name.substr(0, cut);
  part_name += '~';
  part_name += hex_lower(std::span<const uint8_t>(digest.data(), kPartDigestHexDigits / 2));
  part_name += kPartSuffix;
  return target.parent_path() / part_name;
}

bool track_part_file(PartFileSet& set, const std::filesystem::path& part, PartChange change) {
  std::lock_guard lock(set.mutex);
  auto& paths = set.paths;
  bool changed = false;
  if (change == PartChange::kAdd) {
    changed = !contains(paths, part);
    if (changed) paths.push_back(part);
  } else {
    changed = std::erase_if(paths, [&](const auto& p) { return paths_equal(p, part); }) > 0;
  }
  write_part_list(listed_paths(set), set.file);
  return changed;
}

std::optional<std::vector<std::filesystem::path>> read_part_list(const std::filesystem::path& parts_file) {
  auto text = read_file(parts_file);
  if (!text) return std::nullopt;
  const auto value = parse_json(*text);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::filesystem::path> paths;
  for (const auto& item : *value) {
    if (!item.is_string()) return std::nullopt;
    paths.emplace_back(item.get<std::string>());
  }
  return paths;
}

void adopt_leftover_parts(PartFileSet& set, std::vector<std::filesystem::path> leftovers) {
  std::lock_guard lock(set.mutex);
  set.leftovers = std::move(leftovers);
  set.cleaning = true;
}

void remove_leftover_parts(PartFileSet& set) {
  // One path at a time under the lock: a write of this run registers its
  // part file under the same lock before creating it, so it is either seen
  // here and spared, or created after the old file was deleted.
  for (;;) {
    std::lock_guard lock(set.mutex);
    if (set.leftovers.empty()) break;
    const std::filesystem::path path = std::move(set.leftovers.front());
    set.leftovers.erase(set.leftovers.begin());
    // Only part files: a list edited by hand must not delete the user's own.
    if (!path.native().ends_with(kPartSuffix)) continue;
    if (contains(set.paths, path)) continue;
    if (!delete_file(path)) set.paths.push_back(path);
  }
  {
    std::lock_guard lock(set.mutex);
    settle_part_list(set);
    set.cleaning = false;
  }
  set.cleaned.notify_all();
}

void wait_for_leftover_cleanup(PartFileSet& set) {
  std::unique_lock lock(set.mutex);
  set.cleaned.wait(lock, [&] { return !set.cleaning; });
}

void delete_registered_part_files(PartFileSet& set) {
  std::lock_guard lock(set.mutex);
  std::erase_if(set.paths, [](const auto& path) { return delete_file(path); });
  settle_part_list(set);
}

}  // namespace velumora::files
