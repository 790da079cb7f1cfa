#include "photos/status.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "photos/ids.h"
#include "photos/library.h"

namespace velumora::photos {
namespace {

enum class Status { kOk, kChanged, kMissing, kUnknown };

Status status_of(PhotoIndex& index, const std::string& id) {
  const auto record = find_record(index, id);
  if (!record) return Status::kUnknown;
  const auto status = stat_record_file(*record);
  if (!status) return Status::kMissing;
  const struct stat& st = *status;
  if (static_cast<uint64_t>(st.st_size) != record->size) return Status::kChanged;
  if (record->mtime <= 0) return Status::kOk;
  const int64_t now = mtime_millis(st.st_mtim);
  // Both values are non-negative, so the difference cannot overflow.
  const int64_t difference = now > record->mtime ? now - record->mtime : record->mtime - now;
  return difference > kMtimeToleranceMillis ? Status::kChanged : Status::kOk;
}

// The folder at an absolute canonical path, opened one component at a time
// without following any link: a link swapped in after canonicalisation
// makes the walk fail instead of leading elsewhere.
UniqueFd open_folder_no_links(const std::filesystem::path& folder) {
  UniqueFd fd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (const auto& component : folder.relative_path()) {
    if (!fd.valid()) break;
    if (component.empty()) continue;
    fd = UniqueFd(::openat(fd.get(), component.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  return fd;
}

// Deletes the stored copy of a forgotten record when it is the program's
// own: named "<id>.", a regular file, in a folder inside a root. Every
// failure leaves the file alone.
void delete_stored_copy(const std::string& id, const Record& record, const std::vector<std::filesystem::path>& roots) {
  const std::filesystem::path path = record.path;
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name)) return;
  if (!name.starts_with(id + ".")) return;

  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::canonical(path.parent_path(), ec);
  if (ec) return;
  bool allowed = false;
  for (const auto& root : roots) allowed = allowed || is_inside(folder, root);
  if (!allowed) return;

  const UniqueFd dir = open_folder_no_links(folder);
  if (!dir.valid()) return;
  struct stat st {};
  if (::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
  (void)::unlinkat(dir.get(), name.c_str(), 0);
}

}  // namespace

Json record_status(PhotoIndex& index, const std::vector<std::string>& ids) {
  std::vector<std::string> lists[4];
  for (const std::string& id : ids) lists[static_cast<int>(status_of(index, id))].push_back(id);
  return Json{{"changed", ids_json(lists[static_cast<int>(Status::kChanged)])},
              {"missing", ids_json(lists[static_cast<int>(Status::kMissing)])},
              {"ok", ids_json(lists[static_cast<int>(Status::kOk)])},
              {"unknown", ids_json(lists[static_cast<int>(Status::kUnknown)])}};
}

Result<void, PhotoError> forget_records(PhotoState& state, const std::filesystem::path& library,
                                        const std::vector<std::string>& ids) {
  std::vector<std::pair<std::string, Record>> removed;
  auto saved = change_index(state.index, [&](IndexEdit& edit) {
    for (const std::string& id : ids) {
      if (auto record = edit.erase(id)) removed.emplace_back(id, std::move(*record));
    }
  });
  // The stored copies stay until their records are gone from photos.json.
  if (!saved) return saved.error();
  const auto roots = deletion_roots(library, state.data_dir);
  for (const auto& [id, record] : removed) {
    if (record.copy) delete_stored_copy(id, record, roots);
  }
  return {};
}

}  // namespace velumora::photos
