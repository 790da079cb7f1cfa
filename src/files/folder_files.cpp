/*
 * Carries out the folder routes other than writing. Each route resolves the folder id and relative
 * path through the folder_paths resolvers, then makes a single file-system call: stat, opendir
 * with readdir, create_folders or unlink. Failures of that call become kDiskFull or kIo, and a
 * missing target is usually not an error. DirHandle ties the directory stream of the listing to
 * its scope. No state is kept between calls.
 */
#include "files/folder_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/files.h"
#include "base/text.h"
#include "files/folder_paths.h"
#include "files/folder_registry.h"
#include "files/part_files.h"

namespace velumora::files {
namespace {

// Owns the DIR* returned by opendir, which may be null, and closes it once when the handle goes
// out of scope, so every return of the listing closes it; copying is deleted so that no stream is
// closed twice.
class DirHandle {
 public:
  explicit DirHandle(DIR* dir) : dir_(dir) {}
  ~DirHandle() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// The entry's own type, links not followed; d_type when the file system
// gives it, else lstat.
bool is_regular_file_entry(int dir_fd, const dirent& entry) {
  // A known d_type spares one stat per entry; DT_LNK is not DT_REG, so links are dropped on this
  // path as well.
  if (entry.d_type != DT_UNKNOWN) return entry.d_type == DT_REG;
  struct stat st {};
  return ::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

Result<Json, FileError> folder_status(FolderRegistry& registry, std::string_view id) {
  auto path = lookup_folder(registry, id);
  if (!path) return path.error();
  // A relative registered path names no folder: it would be looked up in
  // the working folder, which every other route refuses as gone.
  struct stat st {};
  // stat follows links, so a link to a folder reads as existing; any stat failure reads as false
  // rather than as an error.
  const bool exists = path->is_absolute() && ::stat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return Json{{"exists", exists},
              {"id", std::string(id)},
              {"name", folder_display_name(*path)},
              {"path", utf8_lossy(path->native())}};
}

Result<std::vector<std::string>, FileError> list_folder_files(FolderRegistry& registry, std::string_view id,
                                                              std::string_view rel) {
  auto folder = resolve_folder_path(registry, id, rel);
  if (!folder) return folder.error();
  DirHandle dir(::opendir(folder->c_str()));
  if (dir.get() == nullptr) {
    // A folder that does not exist lists as empty instead of kNotFound; other opendir failures,
    // such as a path that is a file, go through disk_full_or_io.
    if (errno == ENOENT) return std::vector<std::string>();
    return disk_full_or_io(errno);
  }
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) break;  // the end, or an entry that cannot be read: what was read stands
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (!is_regular_file_entry(::dirfd(dir.get()), *entry)) continue;
    // Checked after the type test, so non-UTF-8 names and names ending in the part suffix are
    // hidden even when they are regular files.
    if (!is_valid_utf8(name) || name.ends_with(kPartSuffix)) continue;
    names.emplace_back(name);
  }
  // readdir gives no order; sorting by bytes puts "B.txt" before "a.txt".
  std::sort(names.begin(), names.end());
  return names;
}

Result<void, FileError> make_folder_dir(FolderRegistry& registry, std::string_view id, std::string_view rel) {
  auto folder = resolve_folder_write_path(registry, id, rel);
  if (!folder) return folder.error();
  if (auto made = create_folders(*folder); !made) return disk_full_or_io(made.error());
  return {};
}

Result<void, FileError> remove_folder_file(FolderRegistry& registry, std::string_view id, std::string_view rel) {
  // Refused before resolving, since an empty rel would resolve to the registered folder itself.
  if (rel.empty()) return FileError::kBadPath;
  auto path = resolve_folder_write_path(registry, id, rel);
  if (!path) return path.error();
  // ENOENT counts as success, so a repeated delete succeeds; unlink fails on a folder, and that
  // failure is answered through disk_full_or_io.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT) return disk_full_or_io(errno);
  return {};
}

bool reveal_path(platform::FileManager& file_manager, const std::filesystem::path& path) {
  return file_manager.reveal(path);
}

}  // namespace velumora::files
