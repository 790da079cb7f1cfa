#include "files/part_writer.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/folder_walk.h"
#include "base/unique_fd.h"
#include "files/part_files.h"

namespace velumora::files {
namespace {

using Writes = PartFileSet::Writes;
using FileId = Writes::FileId;

// One copy_file_range call moves at most this much; the loop goes on.
constexpr size_t kCopyRangeStep = size_t{1} << 30;

// The target's folder, open, with the target and its part file named in
// the folder's canonical path: the part path is also the key of the
// target's lock. Every file operation of the write goes through `folder`.
struct PartPlace {
  UniqueFd folder;
  std::filesystem::path target;
  std::filesystem::path part;
  std::string name;       // the target's name in `folder`
  std::string part_name;  // the part file's name in `folder`
};

// Opens the target's folder (making missing levels with kCreate) and names
// its part file. A folder that is not there is `missing_folder`'s answer.
Result<PartPlace, FileError> resolve_part_place(const PartTarget& target, MissingFolders create,
                                                FileError missing_folder) {
  const std::string& name = target.name.native();
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return FileError::kBadPath;
  const auto failure = [&](int errno_value) {
    return errno_value == ENOENT || errno_value == ENOTDIR ? missing_folder : disk_full_or_io(errno_value);
  };
  const std::filesystem::path& folder_path = target.folder.empty() ? std::filesystem::path(".") : target.folder;
  auto folder = open_folder(folder_path, create);
  if (!folder) return failure(folder.error());
  auto below = open_folder_below(folder->get(), target.below, create);
  if (!below) return failure(below.error());
  auto canonical_folder = canonical_path(below->get(), folder_path / target.below);
  if (!canonical_folder) return failure(canonical_folder.error());
  std::filesystem::path canonical_target = *canonical_folder / target.name;
  std::filesystem::path part = part_path_of(canonical_target);
  std::string part_name = part.filename().native();
  return PartPlace{std::move(*below), std::move(canonical_target), std::move(part), name, std::move(part_name)};
}

// The identity of the regular file at `path` relative to `dir_fd` (links
// not followed; AT_EMPTY_PATH with "" names `dir_fd` itself), with its size.
struct FileFacts {
  FileId id;
  uint64_t size = 0;
  bool regular = false;
};

std::optional<FileFacts> facts_of(int dir_fd, const char* path, int flags) {
  struct statx st {};
  if (::statx(dir_fd, path, flags | AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_INO | STATX_SIZE | STATX_BTIME, &st) != 0) {
    return std::nullopt;
  }
  FileFacts facts;
  facts.id.device = (static_cast<uint64_t>(st.stx_dev_major) << 32) | st.stx_dev_minor;
  facts.id.inode = st.stx_ino;
  if (st.stx_mask & STATX_BTIME) {
    facts.id.birth_seconds = st.stx_btime.tv_sec;
    facts.id.birth_nanoseconds = st.stx_btime.tv_nsec;
  }
  facts.size = st.stx_size;
  facts.regular = S_ISREG(st.stx_mode);
  return facts;
}

std::optional<FileFacts> facts_of_fd(int fd) { return facts_of(fd, "", AT_EMPTY_PATH); }

// Held while one write of a target runs; releasing wakes the waiters.
class TargetLock {
 public:
  // Takes the lock when no other write holds it; none otherwise.
  static std::optional<TargetLock> try_take(Writes& writes, const std::string& key) {
    std::lock_guard lock(writes.mutex);
    if (!writes.busy.insert(key).second) return std::nullopt;
    return TargetLock(writes, key);
  }
  // Waits until no other write holds the lock, then takes it.
  static TargetLock take(Writes& writes, const std::string& key) {
    std::unique_lock lock(writes.mutex);
    writes.released.wait(lock, [&] { return !writes.busy.contains(key); });
    writes.busy.insert(key);
    return TargetLock(writes, key);
  }

  TargetLock(TargetLock&& other) noexcept : writes_(other.writes_), key_(std::move(other.key_)) {
    other.writes_ = nullptr;
  }
  TargetLock& operator=(TargetLock&&) = delete;
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;
  ~TargetLock() {
    if (writes_ == nullptr) return;
    {
      std::lock_guard lock(writes_->mutex);
      writes_->busy.erase(key_);
    }
    writes_->released.notify_all();
  }

  // The part file this run created for the target, if any. Only the lock's
  // holder reads or changes its target's entry.
  std::optional<FileId> created() const {
    std::lock_guard lock(writes_->mutex);
    const auto it = writes_->created.find(key_);
    if (it == writes_->created.end()) return std::nullopt;
    return it->second;
  }
  void set_created(std::optional<FileId> id) {
    std::lock_guard lock(writes_->mutex);
    if (id) {
      writes_->created[key_] = *id;
    } else {
      writes_->created.erase(key_);
    }
  }

 private:
  TargetLock(Writes& writes, std::string key) : writes_(&writes), key_(std::move(key)) {}

  Writes* writes_;
  std::string key_;
};

// True when `id` is the file that stands at the part file's name itself
// (links not followed).
bool part_is(const PartPlace& place, const FileId& id) {
  const auto facts = facts_of(place.folder.get(), place.part_name.c_str(), 0);
  return facts && facts->regular && facts->id == id;
}

// An open part file of this run, with what is needed to finish or discard it.
struct OpenPart {
  PartFileSet& parts;
  const PartPlace& place;
  TargetLock& lock;
  UniqueFd fd;
  FileId id;
};

// Closes and deletes the part file this run created, and releases its
// registration once it is gone. Something else at the part path is left
// alone; a deletion that fails keeps the path listed.
void discard(OpenPart& open) {
  open.fd.close();
  open.lock.set_created(std::nullopt);
  if (part_is(open.place, open.id) && ::unlinkat(open.place.folder.get(), open.place.part_name.c_str(), 0) != 0 &&
      errno != ENOENT) {
    return;
  }
  track_part_file(open.parts, open.place.part, PartChange::kRemove);
}

// Registers and creates a new part file, after removing whatever stood at
// its name. The caller holds the target's lock.
Result<OpenPart, FileError> create_part(PartFileSet& parts, const PartPlace& place, TargetLock& lock) {
  const bool added = track_part_file(parts, place.part, PartChange::kAdd);
  const auto give_up = [&](int errno_value) -> FileError {
    if (added) track_part_file(parts, place.part, PartChange::kRemove);
    return disk_full_or_io(errno_value);
  };
  lock.set_created(std::nullopt);
  const int folder = place.folder.get();
  const char* name = place.part_name.c_str();
  if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) return give_up(errno);
  UniqueFd fd(::openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd.valid()) return give_up(errno);
  const auto facts = facts_of_fd(fd.get());
  if (!facts) {
    const int error = errno;
    fd.close();
    ::unlinkat(folder, name, 0);  // created just now by this call
    return give_up(error);
  }
  lock.set_created(facts->id);
  return OpenPart{parts, place, lock, std::move(fd), facts->id};
}

// The part file this run created for the target, opened for appending,
// when it still stands at its name and holds exactly `off` bytes. A link,
// another file or none at all is kOffset, and nothing is deleted.
Result<OpenPart, FileError> reopen_part(PartFileSet& parts, const PartPlace& place, TargetLock& lock, uint64_t off) {
  const auto id = lock.created();
  if (!id) return FileError::kOffset;
  // O_NONBLOCK: a FIFO planted at the name must not hold the request.
  UniqueFd fd(
      ::openat(place.folder.get(), place.part_name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT || errno == ELOOP || errno == EISDIR || errno == ENXIO) return FileError::kOffset;
    return disk_full_or_io(errno);
  }
  const auto facts = facts_of_fd(fd.get());
  if (!facts) return disk_full_or_io(errno);
  if (!facts->regular || facts->id != *id || facts->size != off) return FileError::kOffset;
  return OpenPart{parts, place, lock, std::move(fd), *id};
}

// Runs the fill; a failure discards the part file.
Result<uint64_t, FileError> fill_part(OpenPart& open, const PartFill& fill) {
  auto written = fill(open.fd.get());
  if (!written) discard(open);
  return written;
}

enum class OnFailedRename { kKeep, kDiscard };

// Flushes the complete part file and renames it over the target. A failed
// flush discards it; a failed rename keeps it, registered, or discards it.
Result<void, FileError> finish_part(OpenPart& open, OnFailedRename on_failed_rename) {
  if (::fsync(open.fd.get()) != 0 || open.fd.close() != 0) {
    const int error = errno;
    discard(open);
    return disk_full_or_io(error);
  }
  // The part file must still be ours: a link put in its place would
  // otherwise be renamed over the target.
  if (!part_is(open.place, open.id)) {
    discard(open);
    return FileError::kIo;
  }
  const int folder = open.place.folder.get();
  if (::renameat(folder, open.place.part_name.c_str(), folder, open.place.name.c_str()) != 0) {
    const int error = errno;
    if (on_failed_rename == OnFailedRename::kDiscard) discard(open);
    return disk_full_or_io(error);
  }
  open.lock.set_created(std::nullopt);
  // The rename reaches stable storage before the part file is released: the
  // release is not flushed (part_files.h), and a list that still names the
  // part file after a power cut must not find the finished bytes under that
  // name. A failure leaves a complete target, so it is not reported.
  ::fsync(folder);
  track_part_file(open.parts, open.place.part, PartChange::kRemove);
  return {};
}

Result<void, FileError> close_part(OpenPart& open) {
  if (open.fd.close() != 0) {
    const int error = errno;
    discard(open);
    return disk_full_or_io(error);
  }
  return {};
}

// Copies the open file `in` into `out` from their current positions.
Result<uint64_t, FileError> copy_by_read_write(int in, int out) {
  auto copied = copy_blocks(in, [&](std::string_view block) { return write_fully(out, block); });
  if (!copied) return disk_full_or_io(copied.error());
  return *copied;
}

// copy_file_range refuses these for file pairs it cannot serve (other file
// systems on older kernels, file systems without support); read and write
// can still copy them.
bool is_range_refusal(int errno_value) {
  return errno_value == EXDEV || errno_value == EINVAL || errno_value == ENOSYS || errno_value == EOPNOTSUPP;
}

class SystemPartCopier final : public PartCopier {
 public:
  Result<uint64_t, FileError> copy(int in, int out) override {
    // A clone shares the blocks (btrfs, XFS): no data moves. Any refusal
    // leaves `out` empty and both positions where they were.
    if (::ioctl(out, FICLONE, in) == 0) {
      struct stat st {};
      if (::fstat(out, &st) != 0) return disk_full_or_io(errno);
      return static_cast<uint64_t>(st.st_size);
    }
    uint64_t copied = 0;
    for (;;) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kCopyRangeStep, 0);
      if (n > 0) {
        copied += static_cast<uint64_t>(n);
        continue;
      }
      if (n == 0) {
        // Pseudo-files with a size report their end at once; read them.
        struct stat st {};
        if (copied == 0 && ::fstat(in, &st) == 0 && st.st_size > 0) break;
        return copied;
      }
      if (errno == EINTR) continue;
      if (!is_range_refusal(errno)) return disk_full_or_io(errno);
      break;
    }
    // Both positions have moved past what was copied so far.
    auto rest = copy_by_read_write(in, out);
    if (!rest) return rest.error();
    return copied + *rest;
  }
};

}  // namespace

Result<uint64_t, FileError> write_part_chunk(PartFileSet& parts, const PartTarget& target, uint64_t off, bool last,
                                             const PartFill& fill) {
  // A first chunk makes the folder; a later one finds it, or no part file.
  auto place = off == 0 ? resolve_part_place(target, MissingFolders::kCreate, FileError::kIo)
                        : resolve_part_place(target, MissingFolders::kFail, FileError::kOffset);
  if (!place) return place.error();
  auto lock = TargetLock::try_take(parts.writes, place->part.native());
  if (!lock) return FileError::kOffset;

  auto open = off == 0 ? create_part(parts, *place, *lock) : reopen_part(parts, *place, *lock, off);
  if (!open) return open.error();
  auto written = fill_part(*open, fill);
  if (!written) return written.error();
  // A failed last rename keeps the part file, still registered.
  auto finished = last ? finish_part(*open, OnFailedRename::kKeep) : close_part(*open);
  if (!finished) return finished.error();
  return off + *written;
}

Result<uint64_t, FileError> write_whole_part(PartFileSet& parts, const PartTarget& target, const PartFill& fill) {
  auto place = resolve_part_place(target, MissingFolders::kCreate, FileError::kIo);
  if (!place) return place.error();
  TargetLock lock = TargetLock::take(parts.writes, place->part.native());

  auto open = create_part(parts, *place, lock);
  if (!open) return open.error();
  auto written = fill_part(*open, fill);
  if (!written) return written.error();
  // Nobody would finish a part file whose rename failed.
  if (auto finished = finish_part(*open, OnFailedRename::kDiscard); !finished) return finished.error();
  return *written;
}

Result<uint64_t, FileError> copy_through_part(PartFileSet& parts, const std::filesystem::path& source,
                                              const PartTarget& target) {
  // O_NONBLOCK: a FIFO standing at the source must not hold the request.
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in.valid()) return disk_full_or_io(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return disk_full_or_io(errno);
  if (!S_ISREG(st.st_mode)) return FileError::kIo;
  PartCopier& copier = *parts.copier.load();
  return write_whole_part(parts, target, [&](int fd) -> Result<uint64_t, FileError> {
    auto copied = copier.copy(in.get(), fd);
    if (!copied) return copied.error();
    if (::fchmod(fd, st.st_mode & 07777) != 0) return disk_full_or_io(errno);
    // The copy keeps the source's times, as a copy with attributes does.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(fd, times) != 0) return disk_full_or_io(errno);
    return copied;
  });
}

PartReservation::PartReservation(PartFileSet& parts, const std::vector<PartTarget>& targets) : parts_(parts) {
  for (const auto& target : targets) {
    // The very path the write will register.
    auto place = resolve_part_place(target, MissingFolders::kCreate, FileError::kIo);
    if (place) part_paths_.push_back(std::move(place->part));
  }
  if (!part_paths_.empty()) reserve_part_files(parts_, part_paths_);
}

PartReservation::~PartReservation() {
  if (!part_paths_.empty()) release_part_files(parts_, part_paths_);
}

PartCopier& system_part_copier() {
  static SystemPartCopier copier;
  return copier;
}

}  // namespace velumora::files
