/*
 * Finds lost linked originals by walking a folder tree. Each requested id that has a record
 * becomes a SearchEntry, indexed by its lowercased recorded name. RelinkWalk reads folders from an
 * explicit stack and hashes only regular files whose lowercased name and size match an unfound
 * entry. The walk stops once no entry is unfound or the file limit passes. One change_index edit
 * then writes the found paths into the records current at that time, and the answer is built from
 * the entries.
 */
#include "photos/relink.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "base/unicode_case.h"
#include "photos/ids.h"

namespace velumora::photos {
namespace {

// One requested id that had a record when the request started.
struct SearchEntry {
  std::string id;
  Record record;
  std::optional<std::string> found_path;  // set once, by the first match
  // Milliseconds, from the fstatat made before hashing; meaningful only once found_path is set.
  int64_t found_mtime = 0;
};

using NameMap = std::unordered_map<std::string, std::vector<size_t>>;

// Full Unicode lower case; plain ASCII, most file names, skips ICU.
std::string lower_name(std::string_view name) {
  // Any byte at or above 0x80 sends the whole name, made valid by utf8_lossy, through
  // unicode_lower, so matching ignores case beyond ASCII too.
  for (unsigned char c : name) {
    if (c >= 0x80) return unicode_lower(utf8_lossy(name));
  }
  return ascii_lower(name);
}

class RelinkWalk {
 public:
  RelinkWalk(PhotoState& state, std::vector<SearchEntry>& entries, const RelinkLimits& limits)
      : state_(state), entries_(entries), limits_(limits), unfound_(entries.size()) {
    // One name can map to several entries, for example two records both named "IMG_1.jpg", or a
    // requested id given twice.
    for (size_t i = 0; i < entries_.size(); ++i) names_[lower_name(entries_[i].record.name)].push_back(i);
  }

  // Depth first: the folder pushed last is read next.
  void run(const std::filesystem::path& folder) {
    std::vector<std::pair<std::string, int>> stack;
    stack.emplace_back(folder.native(), 0);
    while (!stack.empty() && !stopped_) {
      auto [directory, depth] = std::move(stack.back());
      stack.pop_back();
      read_directory(directory, depth, stack);
    }
  }

  uint64_t scanned() const { return scanned_; }

 private:
  void read_directory(const std::string& directory, int depth, std::vector<std::pair<std::string, int>>& stack) {
    // Below the chosen folder no link is followed, even one put in place of
    // a folder after it was listed.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (depth > 0 ? O_NOFOLLOW : 0);
    const int fd = ::open(directory.c_str(), flags);
    // A folder that cannot be opened is skipped without error; below the top this includes a link
    // refused by O_NOFOLLOW.
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
      ::close(fd);
      return;
    }
    const int dir_fd = ::dirfd(dir);
    // readdir's NULL ends the listing, whether at its end or on an error.
    while (!stopped_) {
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      // Without a type from readdir, fstatat without following links decides; anything neither
      // folder nor regular file becomes DT_LNK and is ignored like a link.
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_DIR) {
        // The top folder is depth 0, so with max_depth 6 folders at depth 6 are read but their
        // subfolders are not queued.
        if (depth < limits_.max_depth && !name.starts_with('.')) stack.emplace_back(join(directory, name), depth + 1);
      } else if (type == DT_REG) {
        meet_file(dir_fd, directory, name);
      }
    }
    ::closedir(dir);
  }

  void meet_file(int dir_fd, const std::string& directory, std::string_view name) {
    // Every regular file counts, photo or not; with max_files 200000 the 200,001st file stops the
    // walk unexamined.
    if (++files_ > limits_.max_files) {
      stopped_ = true;
      return;
    }
    if (photo_extension_of_path(name)) ++scanned_;
    const auto hit = names_.find(lower_name(name));
    if (hit == names_.end()) return;
    struct stat st {};
    if (::fstatat(dir_fd, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
    std::vector<size_t> candidates;
    for (size_t i : hit->second) {
      if (!entries_[i].found_path && entries_[i].record.size == static_cast<uint64_t>(st.st_size)) {
        candidates.push_back(i);
      }
    }
    if (candidates.empty()) return;

    const std::string path = join(directory, name);
    // The file is hashed at most once per visit, however many candidates share its name and size.
    Result<std::string, int> id = [&] {
      VolumeLock lock = lock_volume(*state_.volumes, path);
      return photo_id_of_file(path);
    }();
    if (!id) return;
    // Each candidate whose id equals the content id is marked, and each one lowers unfound_; at
    // zero the walk stops.
    for (size_t i : candidates) {
      if (entries_[i].id != *id) continue;
      entries_[i].found_path = utf8_lossy(path);
      entries_[i].found_mtime = mtime_millis(st.st_mtim);
      if (--unfound_ == 0) stopped_ = true;
    }
  }

  static std::string join(const std::string& directory, std::string_view name) {
    std::string path = directory;
    if (!path.ends_with('/')) path += '/';
    path += name;
    return path;
  }

  PhotoState& state_;
  std::vector<SearchEntry>& entries_;
  const RelinkLimits& limits_;
  NameMap names_;
  size_t unfound_;
  uint64_t files_ = 0;
  uint64_t scanned_ = 0;
  bool stopped_ = false;
};

}  // namespace

Result<Json, PhotoError> relink_records(PhotoState& state, const std::filesystem::path& folder,
                                        const std::vector<std::string>& ids, const RelinkLimits& limits) {
  std::vector<SearchEntry> entries;
  for (const std::string& id : ids) {
    // Ids without a record get no entry and so can only end in notFound; a repeated id gets one
    // entry per occurrence.
    if (auto record = find_record(state.index, id)) entries.push_back(SearchEntry{id, std::move(*record), {}, 0});
  }
  RelinkWalk walk(state, entries, limits);
  walk.run(folder);

  std::vector<std::string> found;
  for (const SearchEntry& entry : entries) {
    if (entry.found_path) found.push_back(entry.id);
  }
  if (!found.empty()) {
    auto saved = change_index(state.index, [&](IndexEdit& edit) {
      for (const SearchEntry& entry : entries) {
        if (!entry.found_path) continue;
        const Record* current = edit.find(entry.id);
        if (current == nullptr) continue;  // forgotten meanwhile
        // Starting from the current record, not the copy taken before the walk, keeps the other
        // fields as they stand at save time; only path, copy and mtime are replaced.
        Record relinked = *current;
        relinked.path = *entry.found_path;
        relinked.copy = false;
        relinked.mtime = entry.found_mtime;
        edit.put(entry.id, std::move(relinked));
      }
    });
    if (!saved) return saved.error();
  }

  const std::unordered_set<std::string> found_ids(found.begin(), found.end());
  std::vector<std::string> not_found;
  for (const std::string& id : ids) {
    if (!found_ids.contains(id)) not_found.push_back(id);
  }
  return Json{{"found", ids_json(found)}, {"notFound", ids_json(not_found)}, {"scanned", walk.scanned()}};
}

}  // namespace velumora::photos
