#include "base/folder_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace velumora {
namespace {

namespace fs = std::filesystem;

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// Where a walk of `path` starts: "/" or the working folder.
Result<UniqueFd, int> open_start(const fs::path& path) {
  UniqueFd fd(::open(path.is_absolute() ? "/" : ".", kFolderFlags));
  if (!fd.valid()) return errno;
  return fd;
}

// One step down into `name`: the folder there (followed when it is a link
// and `follow`), else, with kCreate and nothing there, a folder made now
// and opened without following links.
Result<UniqueFd, int> step_into(int dir, const char* name, bool follow, MissingFolders missing) {
  UniqueFd next(::openat(dir, name, kFolderFlags | (follow ? 0 : O_NOFOLLOW)));
  if (next.valid()) return next;
  // O_PATH with O_NOFOLLOW opens a link itself; O_DIRECTORY then refuses
  // it with ENOTDIR, as it refuses a file.
  if (errno != ENOENT || missing == MissingFolders::kFail) return errno;
  // A dangling link is ENOENT when followed and EEXIST to mkdirat: it is
  // then refused below, never created through.
  if (::mkdirat(dir, name, 0777) != 0 && errno != EEXIST) return errno;
  next = UniqueFd(::openat(dir, name, kFolderFlags | O_NOFOLLOW));
  if (!next.valid()) return errno;
  return next;
}

}  // namespace

Result<UniqueFd, int> open_folder(const fs::path& path, MissingFolders missing) {
  auto fd = open_start(path);
  if (!fd) return fd.error();
  UniqueFd dir = std::move(*fd);
  for (const fs::path& component : path.relative_path()) {
    if (component.empty()) continue;  // a trailing separator
    auto next = step_into(dir.get(), component.c_str(), /*follow=*/true, missing);
    if (!next) return next.error();
    dir = std::move(*next);
  }
  return dir;
}

Result<UniqueFd, int> open_folder_below(int dir, const fs::path& below, MissingFolders missing) {
  UniqueFd current(::openat(dir, ".", kFolderFlags));
  if (!current.valid()) return errno;
  for (const fs::path& component : below) {
    if (component.empty()) continue;
    auto next = step_into(current.get(), component.c_str(), /*follow=*/false, missing);
    if (!next) return next.error();
    current = std::move(*next);
  }
  return current;
}

Result<ExistingSplit, int> split_at_existing(const fs::path& path) {
  auto fd = open_start(path);
  if (!fd) return fd.error();
  UniqueFd current = std::move(*fd);
  ExistingSplit split{path.is_absolute() ? path.root_path() : fs::path("."), UniqueFd(), {}};
  bool missing = false;
  for (const fs::path& component : path.relative_path()) {
    if (component.empty()) continue;
    if (missing) {
      split.rest /= component;
      continue;
    }
    // Not only folders: the last component may be a file.
    UniqueFd next(::openat(current.get(), component.c_str(), O_PATH | O_CLOEXEC));
    if (!next.valid()) {
      if (errno != ENOENT) return errno;
      missing = true;
      split.rest = component;
      continue;
    }
    split.existing /= component;
    current = std::move(next);
  }
  split.opened = std::move(current);
  return split;
}

Result<fs::path, int> canonical_path(int fd, const fs::path& spelled) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  std::string name(PATH_MAX, '\0');
  const ssize_t length = ::readlink(link, name.data(), name.size());
  if (length < 0) {
    if (errno != ENOENT) return errno;
    // No /proc: the slower way.
    char* resolved = ::realpath(spelled.c_str(), nullptr);
    if (resolved == nullptr) return errno;
    fs::path canonical(resolved);
    ::free(resolved);
    return canonical;
  }
  if (static_cast<size_t>(length) >= name.size()) return ENAMETOOLONG;
  name.resize(static_cast<size_t>(length));
  // The kernel names what is no longer linked anywhere "... (deleted)".
  struct stat st {};
  if (name.ends_with(" (deleted)") && ::fstat(fd, &st) == 0 && st.st_nlink == 0) return ENOENT;
  if (!name.starts_with('/')) return ENOENT;  // outside this process's root
  return fs::path(std::move(name));
}

}  // namespace velumora
