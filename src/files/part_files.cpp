#include "files/part_files.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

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

// Everything the list file must name: this run's part files and the
// leftovers the clean-up thread has not reached yet.
std::vector<std::filesystem::path> listed_paths(const PartFileSet& set) {
  std::vector<std::filesystem::path> listed = set.paths;
  for (const auto& leftover : set.leftovers) {
    if (!contains(listed, leftover)) listed.push_back(leftover);
  }
  return listed;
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
  const auto listed = listed_paths(set);
  if (listed.empty() && (demands & kDeleteWhenEmpty)) {
    return [writer, file = set.file] { return writer->remove(file); };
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
  return [writer, file = set.file, temporary, durability, text = json_text(list)] {
    return writer->replace(file, text, temporary, durability);
  };
}

GroupCommit::Snapshot part_list_snapshot(PartFileSet& set) {
  return [&set](unsigned demands) { return part_list_write(set, demands); };
}

// Waits for a rewrite of the list that includes the caller's change; its
// failure is not reported.
void save_part_list(PartFileSet& set, std::unique_lock<std::mutex>& lock, unsigned demands) {
  (void)set.commits.commit(lock, part_list_snapshot(set), demands);
}

// True when the file is gone: deleted now, or missing already.
bool delete_file(const std::filesystem::path& path) { return ::unlink(path.c_str()) == 0 || errno == ENOENT; }

}  // namespace

std::filesystem::path part_path_of(const std::filesystem::path& target) {
  std::filesystem::path part = target;
  part += kPartSuffix;
  return part;
}

bool track_part_file(PartFileSet& set, const std::filesystem::path& part, PartChange change) {
  std::unique_lock lock(set.mutex);
  auto& paths = set.paths;
  bool changed = false;
  if (change == PartChange::kAdd) {
    changed = !contains(paths, part);
    if (changed) paths.push_back(part);
  } else {
    changed = std::erase_if(paths, [&](const auto& p) { return paths_equal(p, part); }) > 0;
  }
  if (change == PartChange::kAdd) {
    // Even an add that finds the path listed waits for a flushed list: the
    // rewrite that listed it may not have reached the disk yet.
    save_part_list(set, lock, kFlush);
  } else {
    // Nothing hangs on a release reaching the list (see part_files.h).
    set.commits.queue(lock, part_list_snapshot(set));
  }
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
  std::erase_if(set.paths, [](const auto& path) { return delete_file(path); });
  save_part_list(set, lock, kFlush | kDeleteWhenEmpty);
}

}  // namespace velumora::files
