#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <vector>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>

#include "base/folder_walk.h"
#include "base/os_error.h"
#include "base/unique_fd.h"

namespace velumora {

namespace {

constexpr size_t kCopyBlockBytes = 65536;

}  // namespace

int write_fully(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

int write_pieces_fully(int fd, std::span<const std::string_view> pieces) {
  // At most IOV_MAX pieces per call; a short write resumes inside a piece.
  std::vector<struct iovec> vectors;
  vectors.reserve(std::min<size_t>(pieces.size(), IOV_MAX));
  size_t next = 0;    // first piece not yet handed to a call
  size_t offset = 0;  // bytes of pieces[next] written already
  while (next < pieces.size()) {
    vectors.clear();
    for (size_t i = next; i < pieces.size() && vectors.size() < IOV_MAX; ++i) {
      const std::string_view piece = i == next ? pieces[i].substr(offset) : pieces[i];
      if (!piece.empty()) vectors.push_back({const_cast<char*>(piece.data()), piece.size()});
    }
    if (vectors.empty()) break;
    ssize_t n = ::writev(fd, vectors.data(), static_cast<int>(vectors.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Advance past what was written.
    while (next < pieces.size()) {
      const size_t left = pieces[next].size() - offset;
      if (static_cast<size_t>(n) < left) {
        offset += static_cast<size_t>(n);
        break;
      }
      n -= static_cast<ssize_t>(left);
      ++next;
      offset = 0;
    }
  }
  return 0;
}

Result<void> write_all(int fd, std::string_view bytes, const fs::path& path) {
  if (const int error = write_fully(fd, bytes); error != 0) return file_error("write", path, error);
  return {};
}

Result<uint64_t, int> copy_blocks(int fd, const std::function<int(std::string_view block)>& sink) {
  std::string buffer(kCopyBlockBytes, '\0');
  uint64_t copied = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return copied;
    if (const int error = sink(std::string_view(buffer.data(), static_cast<size_t>(n))); error != 0) return error;
    copied += static_cast<uint64_t>(n);
  }
}

Error file_error(std::string_view operation, const fs::path& path, int errno_value) {
  std::string message(operation);
  message += ' ';
  message += path.string();
  message += ": ";
  message += std::strerror(errno_value);
  return Error{std::string(os_failure_code(classify_os_error(errno_value))), std::move(message), errno_value};
}

namespace {

// Where a path's last component is looked up: from the working folder
// (the whole path), or, for FollowLinks::kNotInOwnFolder, in its own
// folder, opened without a link from the folder above it.
struct LookupPlace {
  UniqueFd folder;  // invalid: the working folder
  fs::path name;
  int dir() const { return folder.valid() ? folder.get() : AT_FDCWD; }
};

Result<LookupPlace, int> lookup_place(const fs::path& path, FollowLinks links) {
  if (links != FollowLinks::kNotInOwnFolder) return LookupPlace{UniqueFd(), path};
  const fs::path own = path.parent_path();
  auto outer = open_folder(own.has_parent_path() ? own.parent_path() : fs::path("."), MissingFolders::kFail);
  if (!outer) return outer.error();
  auto folder = open_folder_below(outer->get(), own.filename(), MissingFolders::kFail);
  if (!folder) return folder.error();
  return LookupPlace{std::move(*folder), path.filename()};
}

int type_error(const struct stat& st) {
  if (S_ISREG(st.st_mode)) return 0;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
}

}  // namespace

Result<UniqueFd, int> open_regular_file(const fs::path& path, FollowLinks links) {
  auto place = lookup_place(path, links);
  if (!place) return place.error();
  // Non-blocking, so that a pipe or device standing at the path is refused
  // below instead of blocking the open.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == FollowLinks::kYes ? 0 : O_NOFOLLOW);
  UniqueFd fd(::openat(place->dir(), place->name.c_str(), flags));
  if (!fd.valid()) return errno;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return errno;
  if (const int error = type_error(st); error != 0) return error;
  // Reads of a regular file never wait anyway; the flag goes for whoever
  // reads it later.
  const int status = ::fcntl(fd.get(), F_GETFL);
  if (status == -1 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return errno;
  return fd;
}

Result<struct stat, int> stat_regular_file(const fs::path& path, FollowLinks links) {
  auto place = lookup_place(path, links);
  if (!place) return place.error();
  struct stat st {};
  const int flags = links == FollowLinks::kYes ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::fstatat(place->dir(), place->name.c_str(), &st, flags) != 0) return errno;
  if (const int error = type_error(st); error != 0) return error;
  return st;
}

Result<std::string> read_file(const fs::path& path, FollowLinks links) {
  auto opened = open_regular_file(path, links);
  if (!opened) return file_error("open", path, opened.error());
  const UniqueFd fd = std::move(*opened);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return file_error("stat", path, errno);
  // A file too large for memory is a read error, never an exception. The
  // buffer is reserved once at the size stat reported and filled a step at
  // a time (each step zeroed while it is still in the cache, then read
  // over); a file that grew meanwhile is read on past that size.
  constexpr size_t kStep = 1048576;
  const uint64_t expected = static_cast<uint64_t>(st.st_size);
  std::string data;
  try {
    if (expected > data.max_size()) return file_error("read", path, ENOMEM);
    data.reserve(static_cast<size_t>(expected));
    char beyond[65536];
    for (;;) {
      const size_t filled = data.size();
      ssize_t n;
      if (filled < expected) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(kStep, expected - filled));
        data.resize(filled + step);
        n = ::read(fd.get(), data.data() + filled, step);
        data.resize(filled + static_cast<size_t>(std::max<ssize_t>(n, 0)));
      } else {
        n = ::read(fd.get(), beyond, sizeof beyond);
        if (n > 0) data.append(beyond, static_cast<size_t>(n));
      }
      if (n < 0) {
        if (errno == EINTR) continue;
        return file_error("read", path, errno);
      }
      if (n == 0) break;
    }
  } catch (const std::bad_alloc&) {
    return file_error("read", path, ENOMEM);
  } catch (const std::length_error&) {
    return file_error("read", path, ENOMEM);
  }
  return data;
}

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes) {
  fs::path temporary = path;
  temporary += ".tmp";
  return write_file_atomic(path, bytes, temporary);
}

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes, const fs::path& temporary,
                               Durability durability) {
  return write_file_atomic(path, std::span<const std::string_view>(&bytes, 1), temporary, durability);
}

Result<void> write_file_atomic(const fs::path& path, std::span<const std::string_view> pieces,
                               const fs::path& temporary, Durability durability) {
  const bool flush = durability == Durability::kPowerLoss;
  const auto fail_and_remove = [&](Error error) -> Result<void> {
    ::unlink(temporary.c_str());
    return error;
  };
  // A stale temporary file (or a link planted there) is replaced, never
  // written through.
  ::unlink(temporary.c_str());
  UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
  if (fd.get() < 0) return file_error("create", temporary, errno);
  if (const int error = write_pieces_fully(fd.get(), pieces); error != 0) {
    return fail_and_remove(file_error("write", temporary, error));
  }
  if (flush && ::fsync(fd.get()) != 0) return fail_and_remove(file_error("flush", temporary, errno));
  if (fd.close() != 0) return fail_and_remove(file_error("close", temporary, errno));
  if (::rename(temporary.c_str(), path.c_str()) != 0) return fail_and_remove(file_error("rename", path, errno));
  if (!flush) return {};
  // The rename is durable once the folder entry is; a failure here leaves a
  // complete file in place, so it is not reported.
  const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
  UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return {};
}

bool is_inside(const fs::path& path, const fs::path& folder) {
  auto it = path.begin();
  for (const auto& component : folder) {
    if (component.empty()) continue;  // a trailing separator
    if (it == path.end() || *it != component) return false;
    ++it;
  }
  return true;
}

bool is_existing_directory(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Result<void> create_folders(const fs::path& path) {
  if (auto folder = open_folder(path, MissingFolders::kCreate); !folder) {
    return file_error("create folder", path, folder.error());
  }
  return {};
}

}  // namespace velumora
