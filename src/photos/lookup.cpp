/*
 * Answers the report and open routes from the index. library_summary counts under the index mutex;
 * record_info and open_record copy one record through find_record, then stat its file with no lock
 * held. open_record adds the checks a path must pass before the opener gets it, and
 * open_with_default_app only maps an opener failure to kIo.
 */
#include "photos/lookup.h"

#include <sys/stat.h>

#include <limits>

#include "base/text.h"

namespace velumora::photos {
namespace {

std::string display_name(const std::filesystem::path& folder) {
  std::filesystem::path name = folder.filename();
  // "/photos/lib/" has an empty filename, so its parent's is used: "lib"; for "/" both are empty,
  // giving "".
  if (name.empty()) name = folder.parent_path().filename();  // a trailing "/"
  if (name.empty() || name == "." || name == "..") return "";
  // A file name's bytes need not be UTF-8, and this text goes into JSON.
  return utf8_lossy(name.native());
}

bool stat_regular(const Record& record, struct stat& st) {
  auto status = stat_record_file(record);
  if (!status) return false;
  st = *status;
  return true;
}

}  // namespace

Json library_summary(PhotoIndex& index, const std::filesystem::path& library) {
  uint64_t copies = 0;
  uint64_t links = 0;
  uint64_t copy_bytes = 0;
  {
    std::lock_guard lock(index.mutex);
    for (const auto& [id, record] : index.records) {
      if (!record.copy) {
        ++links;
        continue;
      }
      ++copies;
      // Saturating sum: with copy_bytes at 2^64 - 10 and a size of 20, 20 > 9, so the total stays
      // at the maximum.
      copy_bytes = record.size > std::numeric_limits<uint64_t>::max() - copy_bytes
                       ? std::numeric_limits<uint64_t>::max()
                       : copy_bytes + record.size;
    }
  }
  return Json{{"copy", copies}, {"copyBytes", copy_bytes}, {"libraryDir", display_name(library)}, {"link", links}};
}

Result<Json, PhotoError> record_info(PhotoIndex& index, std::string_view id) {
  auto record = find_record(index, id);
  if (!record) return PhotoError::kMissing;
  struct stat st {};
  const bool exists = stat_regular(*record, st);
  // The file's current size and time win over the recorded ones when it exists.
  const uint64_t size = exists ? static_cast<uint64_t>(st.st_size) : record->size;
  const int64_t mtime = exists ? mtime_millis(st.st_mtim) : record->mtime;
  return Json{{"exists", exists},
              {"mode", record->copy ? "copy" : "link"},
              {"mtime", mtime},
              {"name", record->name},
              {"path", record->path},
              {"size", size}};
}

Result<OpenedRecord, PhotoError> open_record(PhotoIndex& index, std::string_view id) {
  auto record = find_record(index, id);
  if (!record) return PhotoError::kMissing;
  // A relative path (one beginning with "-" included) could be read as an
  // option by the program it is handed to.
  if (!record->path.starts_with('/')) return PhotoError::kMissing;
  if (!photo_extension_of_path(record->path)) return PhotoError::kMissing;
  struct stat st {};
  if (!stat_regular(*record, st)) return PhotoError::kMissing;
  // The path is built before the record is moved out, as the move leaves record->path unspecified.
  std::filesystem::path path = record->path;
  return OpenedRecord{std::move(*record), std::move(path)};
}

Result<void, PhotoError> open_with_default_app(platform::Opener& opener, const OpenedRecord& opened) {
  if (!opener.open(opened.path.native())) return PhotoError::kIo;
  return {};
}

}  // namespace velumora::photos
