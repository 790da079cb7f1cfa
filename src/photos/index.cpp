#include "photos/index.h"

#include "base/files.h"
#include "photos/index_writer.h"

namespace velumora::photos {

std::optional<Record> find_record(PhotoIndex& index, std::string_view id) {
  std::lock_guard lock(index.mutex);
  const auto it = index.records.find(id);
  if (it == index.records.end()) return std::nullopt;
  return it->second;
}

Result<void, PhotoError> put_record(PhotoIndex& index, std::string_view id, Record record) {
  auto replaced = put_record_and_save(index, id, std::move(record));
  if (!replaced) return replaced.error();
  return {};
}

Result<std::optional<Record>, PhotoError> put_record_and_save(PhotoIndex& index, std::string_view id,
                                                              Record record) {
  std::lock_guard lock(index.mutex);
  std::optional<Record> replaced;
  auto [it, inserted] = index.records.try_emplace(std::string(id), std::move(record));
  if (!inserted) {
    replaced = std::move(it->second);
    it->second = std::move(record);
  }
  if (auto saved = save_index(index.file, index.records); !saved) return saved.error();
  return replaced;
}

Result<void, PhotoError> save_index(const std::filesystem::path& file, const RecordMap& records) {
  // photos.json.tmp beside it, flushed, renamed over it, folder flushed: a
  // power cut leaves the old index or the new one, never a torn one that the
  // next start would move aside.
  std::filesystem::path temporary = file;
  temporary.replace_extension("json.tmp");
  if (auto written = write_file_atomic(file, index_text(records), temporary); !written) {
    return photo_io_error(written.error());
  }
  return {};
}

}  // namespace velumora::photos
