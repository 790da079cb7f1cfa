#include "photos/index.h"

#include "base/files.h"

namespace velumora::photos {
namespace {

// photos.json.tmp beside it, flushed, renamed over it, folder flushed: a
// power cut leaves the old index or the new one, never a torn one that the
// next start would move aside.
std::filesystem::path temporary_of(const std::filesystem::path& file) {
  std::filesystem::path temporary = file;
  temporary.replace_extension("json.tmp");
  return temporary;
}

}  // namespace

const Record* IndexEdit::find(std::string_view id) const {
  const auto it = index_.records.find(id);
  return it == index_.records.end() ? nullptr : &it->second;
}

std::optional<Record> IndexEdit::put(std::string_view id, Record record) {
  index_.text.mark(id);
  std::optional<Record> replaced;
  auto [it, inserted] = index_.records.try_emplace(std::string(id), std::move(record));
  if (!inserted) {
    replaced = std::move(it->second);
    it->second = std::move(record);
  }
  return replaced;
}

std::optional<Record> IndexEdit::erase(std::string_view id) {
  const auto it = index_.records.find(id);
  if (it == index_.records.end()) return std::nullopt;
  index_.text.mark(id);
  Record removed = std::move(it->second);
  index_.records.erase(it);
  return removed;
}

std::optional<Record> find_record(PhotoIndex& index, std::string_view id) {
  std::lock_guard lock(index.mutex);
  const auto it = index.records.find(id);
  if (it == index.records.end()) return std::nullopt;
  return it->second;
}

Result<void, PhotoError> change_index(PhotoIndex& index, const std::function<void(IndexEdit&)>& change) {
  std::unique_lock lock(index.mutex);
  IndexEdit edit(index);
  change(edit);
  // The kept texts are brought up to date under the lock, as the index is
  // at that moment; the writing reads them without it (no other save can
  // change them meanwhile), while later changes queue for the next save.
  auto saved = index.commits.commit(lock, [&index](unsigned) -> GroupCommit::Write {
    index.text.update(index.records);
    DataFileWriter* writer = index.writer.load();
    return [writer, &data_files = *index.data_files, &text = index.text, file = index.file] {
      const std::vector<std::string_view> pieces = text.pieces();
      return data_files.replace(file, pieces, temporary_of(file), Durability::kPowerLoss, *writer);
    };
  });
  if (!saved) return photo_io_error(saved.error());
  return {};
}

Result<void, PhotoError> put_record(PhotoIndex& index, std::string_view id, Record record) {
  auto replaced = put_record_and_save(index, id, std::move(record));
  if (!replaced) return replaced.error();
  return {};
}

Result<std::optional<Record>, PhotoError> put_record_and_save(PhotoIndex& index, std::string_view id,
                                                              Record record) {
  std::optional<Record> replaced;
  auto saved = change_index(index, [&](IndexEdit& edit) { replaced = edit.put(id, std::move(record)); });
  if (!saved) return saved.error();
  return replaced;
}

Result<void, PhotoError> save_index(DataFiles& data_files, const std::filesystem::path& file,
                                    const RecordMap& records) {
  if (auto written = data_files.replace(file, index_text(records), temporary_of(file)); !written) {
    return photo_io_error(written.error());
  }
  return {};
}

}  // namespace velumora::photos
