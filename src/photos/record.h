// One original photo of the library and the names around it: the photo id
// (content-derived), the record the index keeps under it, the accepted photo
// extensions and the place of a stored copy in the library folder.
// Pure functions except photo_id_of_file, which reads the file; all are safe
// on any thread.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/result.h"

namespace velumora::photos {

// "p_" and 24 lower-case hex digits: the first 12 bytes of the SHA-256 of
// the file's content.
inline constexpr size_t kPhotoIdLength = 26;

// Files are hashed through one buffer of this size; never held whole.
inline constexpr size_t kHashBufferBytes = 1048576;

// One original. The field order is the member order of photos.json.
struct Record {
  std::string path;   // absolute path as UTF-8: the stored copy (copy) or the user's file (link)
  bool copy = false;  // "copy" when true, "link" when false
  std::string name;   // display name given by the web application
  uint64_t size = 0;  // bytes, when last recorded
  int64_t mtime = 0;  // milliseconds since 1970 when last recorded; 0 is unknown

  bool operator==(const Record&) const = default;
};

// The records of the index by photo id, ordered by the id's bytes, which is
// the order of photos.json.
using RecordMap = std::map<std::string, Record, std::less<>>;

// How a stored copy is reached, for every read of it (bytes or status):
// it is the program's own file in its own sub-folder of the library, read
// from the library folder down as it was written, so a link standing in
// place of the file or of that sub-folder is refused.
inline constexpr FollowLinks kStoredCopyLinks = FollowLinks::kNotInOwnFolder;

// How the record's file is reached: a stored copy as above; a link record
// names the user's file, which may well be reached through a link.
inline FollowLinks follow_links_of(const Record& record) {
  return record.copy ? kStoredCopyLinks : FollowLinks::kYes;
}

// The status of the record's regular file, reached as every read of it is;
// the errno value when there is none (stat_regular_file, base/files.h).
inline Result<struct stat, int> stat_record_file(const Record& record) {
  return stat_regular_file(record.path, follow_links_of(record));
}

// True for exactly "p_" followed by 24 characters of 0-9 and a-f.
bool is_photo_id(std::string_view text);

// The photo id of the file's content, read in 1 MiB steps. Fails with the
// errno value of the open or of a read, EISDIR for a folder and EINVAL for
// anything else that is not a regular file (a pipe would block); the file
// is closed on every path.
Result<std::string, int> photo_id_of_file(const std::filesystem::path& path);

// Milliseconds since the epoch of a modification time as stat reports it;
// 0 for nanoseconds outside 0..999,999,999, a time before 1970, or a value
// beyond 64 bits.
int64_t mtime_millis(int64_t seconds, int64_t nanoseconds);
int64_t mtime_millis(const struct timespec& time);

// "jpg", "jpeg", "png" or "webp" for those extensions in any ASCII case;
// none for every other text.
std::optional<std::string_view> photo_extension(std::string_view extension);

// The extension of a path's final component (a trailing "/" ignored): the
// text after its last "."; none when the component is "..", has no ".", has
// only a leading ".", or the extension is not valid UTF-8.
std::optional<std::string_view> path_extension(std::string_view path);

// The canonical photo extension of a path, by the two rules above.
std::optional<std::string_view> photo_extension_of_path(std::string_view path);

// library/<two digits after "p_">/<id>.<extension>. `id` must be a photo id
// and `extension` canonical.
std::filesystem::path stored_copy_path(const std::filesystem::path& library, std::string_view id,
                                       std::string_view extension);

}  // namespace velumora::photos
