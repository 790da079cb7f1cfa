/*
 * Gives a linked record a new id only when its file proves to have that id. The file is stat'ed,
 * hashed under its volume's lock, and stat'ed again. The record is put under the new id only if
 * the content id matches and the size and modification time held still across the hash.
 */
#include "photos/rekey.h"

#include <sys/stat.h>

namespace velumora::photos {

Result<uint64_t, PhotoError> rekey_record(PhotoState& state, std::string_view from, std::string_view to) {
  auto record = find_record(state.index, from);
  if (!record) return PhotoError::kMissing;
  if (record->copy) return PhotoError::kNotLink;

  struct stat first {};
  if (::stat(record->path.c_str(), &first) != 0 || !S_ISREG(first.st_mode)) return PhotoError::kMissing;
  // The lambda keeps the volume lock only for the hash, so neither stat nor put_record runs while
  // it is held.
  Result<std::string, int> id = [&] {
    VolumeLock lock = lock_volume(*state.volumes, record->path);
    return photo_id_of_file(record->path);
  }();
  if (!id) return photo_io_error(id.error());
  struct stat second {};
  if (::stat(record->path.c_str(), &second) != 0) return PhotoError::kMissing;

  const int64_t mtime = mtime_millis(second.st_mtim);
  // Equal size and time before and after make it likely that the hash saw one version of the file;
  // any difference answers kChangedAgain and records nothing.
  if (*id != to || second.st_size != first.st_size || mtime != mtime_millis(first.st_mtim)) {
    return PhotoError::kChangedAgain;
  }
  const auto size = static_cast<uint64_t>(first.st_size);
  Record rekeyed{record->path, false, record->name, size, mtime};
  if (auto saved = put_record(state.index, to, std::move(rekeyed)); !saved) return saved.error();
  return size;
}

}  // namespace velumora::photos
