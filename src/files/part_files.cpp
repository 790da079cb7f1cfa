#include "files/part_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/digest.h"
#include "base/files.h"
#include "base/group_commit.h"
#include "base/json.h"
#include "base/text.h"
#include "files/folder_registry.h"

namespace velumora::files {
namespace {

bool contains(const std::vector<std::filesystem::path>& paths, const std::filesystem::path& path) {
  return std::any_of(paths.begin(), paths.end(), [&](const auto& p) { return paths_equal(p, path); });
}

// Everything the list file must name: this run's part files, those
// reserved for writes about to start, and the leftovers the clean-up thread
// has not reached yet.
std::vector<std::filesystem::path> listed_paths(const PartFileSet& set) {
  std::vector<std::filesystem::path> listed = set.paths;
  for (const auto& [reserved, count] : set.reserved) {
    if (!contains(listed, reserved)) listed.emplace_back(reserved);
  }
  for (const auto& leftover : set.leftovers) {
    if (!contains(listed, leftover)) listed.push_back(leftover);
  }
  return listed;
}

bool is_listed(const PartFileSet& set, const std::filesystem::path& path) {
  return contains(set.paths, path) || set.reserved.contains(path.native()) || contains(set.leftovers, path);
}

// A path that is no longer listed loses its flushed mark: a later
// registration of it must reach the disk again.
void forget_if_unlisted(PartFileSet& set, const std::filesystem::path& path) {
  if (!is_listed(set, path)) set.flushed.erase(path.native());
}

// After a flushed rewrite that included them: the paths still listed are on
// stable storage.
void mark_flushed(PartFileSet& set, const std::vector<std::filesystem::path>& paths) {
  for (const auto& path : paths) {
    if (is_listed(set, path)) set.flushed.insert(path.native());
  }
}

// What the changes a rewrite of the list covers ask of it.
enum PartListDemand : unsigned {
  kFlush = 1,             // a registration: the list reaches stable storage
  kDeleteWhenEmpty = 2,   // start-up and exit: no list file when nothing is listed
};

// The rewrite of folder-parts.json for the set as it is now (the caller
// holds its mutex), to run without the lock.
GroupCommit::Write part_list_write(const PartFileSet& set, unsigned demands) {
  DataFileWriter* writer = set.writer.load();
  DataFiles* data_files = set.data_files.get();
  const auto listed = listed_paths(set);
  if (listed.empty() && (demands & kDeleteWhenEmpty)) {
    return [data_files, writer, file = set.file] { return data_files->remove(file, *writer); };
  }
  Json list = Json::array();
  for (const auto& path : listed) {
    // Not valid UTF-8: nothing is written, the file keeps what it held.
    if (!is_valid_utf8(path.native())) return [] { return Result<void>(); };
    list.push_back(path.native());
  }
  std::filesystem::path temporary = set.file;
  temporary += ".tmp";
  const Durability durability = (demands & kFlush) ? Durability::kPowerLoss : Durability::kProcessEnd;
  return [data_files, writer, file = set.file, temporary, durability, text = json_text(list)] {
    const std::string_view piece = text;
    return data_files->replace(file, std::span(&piece, 1), temporary, durability, *writer);
  };
}

GroupCommit::Snapshot part_list_snapshot(PartFileSet& set) {
  return [&set](unsigned demands) { return part_list_write(set, demands); };
}

// Waits for a rewrite of the list that includes the caller's change; true
// when it succeeded. Callers do not report a failure.
bool save_part_list(PartFileSet& set, std::unique_lock<std::mutex>& lock, unsigned demands) {
  return set.commits.commit(lock, part_list_snapshot(set), demands).ok();
}

// True when the file is gone: deleted now, or missing already.
bool delete_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

// True when `name` ends as a shortened part name's stem does: "~" and the
// digest's hex digits.
bool ends_like_shortened(std::string_view name) {
  if (name.size() < kPartDigestHexDigits + 1) return false;
  const std::string_view tail = name.substr(name.size() - kPartDigestHexDigits);
  return name[name.size() - kPartDigestHexDigits - 1] == '~' &&
         std::all_of(tail.begin(), tail.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

std::filesystem::path part_path_of(const std::filesystem::path& target) {
  const std::string name = target.filename().native();
  // A short name that ends like a shortened stem is shortened too: its part
  // name would otherwise be the very one of the long target it resembles.
  if (name.size() + kPartSuffix.size() <= kMaxPartNameBytes && !ends_like_shortened(name)) {
    std::filesystem::path part = target;
    part += kPartSuffix;
    return part;
  }
  // The target's name cut to a whole character, then a digest of all of
  // it, which keeps the part names of two targets apart.
  constexpr size_t kKeptBytes = kMaxPartNameBytes - kPartSuffix.size() - 1 - kPartDigestHexDigits;
  static_assert(kKeptBytes == 208);
  size_t cut = std::min(kKeptBytes, name.size());
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  const Sha256Digest digest = sha256(name);
  std::string part_name = name.substr(0, cut);
  part_name += '~';
  part_name += hex_lower(std::span<const uint8_t>(digest.data(), kPartDigestHexDigits / 2));
  part_name += kPartSuffix;
  return target.parent_path() / part_name;
}

bool track_part_file(PartFileSet& set, const std::filesystem::path& part, PartChange change) {
  std::unique_lock lock(set.mutex);
  auto& paths = set.paths;
  if (change == PartChange::kAdd) {
    const bool changed = !contains(paths, part);
    if (changed) paths.push_back(part);
    // Listed on stable storage already (reserved, or registered before):
    // nothing to write. Otherwise even an add that finds the path registered
    // waits for a flushed list, as the rewrite that listed it may not have
    // reached the disk yet.
    if (set.flushed.contains(part.native())) return changed;
    if (save_part_list(set, lock, kFlush)) mark_flushed(set, {part});
    return changed;
  }
  const bool changed = std::erase_if(paths, [&](const auto& p) { return paths_equal(p, part); }) > 0;
  forget_if_unlisted(set, part);
  // Nothing hangs on a release reaching the list (see part_files.h); one
  // that leaves the list as it was (a reserved path) is not written.
  if (!is_listed(set, part)) set.commits.queue(lock, part_list_snapshot(set));
  return changed;
}

void reserve_part_files(PartFileSet& set, const std::vector<std::filesystem::path>& parts) {
  std::unique_lock lock(set.mutex);
  bool flushed = true;
  for (const auto& part : parts) {
    ++set.reserved[part.native()];
    flushed = flushed && set.flushed.contains(part.native());
  }
  if (flushed) return;
  if (save_part_list(set, lock, kFlush)) mark_flushed(set, parts);
}

void release_part_files(PartFileSet& set, const std::vector<std::filesystem::path>& parts) {
  std::unique_lock lock(set.mutex);
  bool unlisted = false;
  for (const auto& part : parts) {
    const auto it = set.reserved.find(part.native());
    if (it == set.reserved.end()) continue;
    if (--it->second == 0) set.reserved.erase(it);
    forget_if_unlisted(set, part);
    unlisted = unlisted || !is_listed(set, part);
  }
  if (unlisted) set.commits.queue(lock, part_list_snapshot(set));
}

std::optional<std::vector<std::filesystem::path>> parse_part_list(std::string_view text) {
  const auto value = parse_json(text);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<std::filesystem::path> paths;
  for (const auto& item : *value) {
    if (!item.is_string()) return std::nullopt;
    paths.emplace_back(item.get<std::string>());
  }
  return paths;
}

std::optional<std::vector<std::filesystem::path>> read_part_list(PartFileSet& set) {
  auto text = set.data_files->read(set.file);
  if (!text) return std::nullopt;
  auto paths = parse_part_list(*text);
  // The next registration would write a list without the part files in
  // it, which would then stay in the user's folders for good.
  if (!paths) set.data_files->set_aside(set.file);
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
    forget_if_unlisted(set, path);
  }
  {
    std::unique_lock lock(set.mutex);
    // What could not be deleted stays listed, flushed for the next start.
    save_part_list(set, lock, kFlush | kDeleteWhenEmpty);
    set.cleaning = false;
  }
  set.cleaned.notify_all();
}

void wait_for_leftover_cleanup(PartFileSet& set) {
  std::unique_lock lock(set.mutex);
  set.cleaned.wait(lock, [&] { return !set.cleaning; });
}

void delete_registered_part_files(PartFileSet& set) {
  std::unique_lock lock(set.mutex);
  std::erase_if(set.paths, [&](const auto& path) {
    if (!delete_file(path)) return false;
    set.flushed.erase(path.native());
    return true;
  });
  save_part_list(set, lock, kFlush | kDeleteWhenEmpty);
}

}  // namespace velumora::files
