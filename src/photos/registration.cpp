#include "photos/registration.h"

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "base/text.h"
#include "files/part_writer.h"
#include "photos/library.h"
#include "photos/upload.h"

namespace velumora::photos {
namespace {

constexpr std::string_view kLink = "link";
constexpr std::string_view kCopy = "copy";
constexpr std::string_view kNone = "none";

// Failure kinds 0 and 1 of a slot lookup are worth one more try.
bool is_transient(const SlotResult& result) {
  const unsigned* kind = std::get_if<unsigned>(&result);
  return kind != nullptr && *kind <= 1;
}

int64_t last_modified_of(const Json& item) {
  const auto it = item.find("lastModified");
  if (it == item.end()) return 0;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  if (it->is_number_unsigned()) return static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), kMax));
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    const double value = std::trunc(it->get<double>());
    // 2^63 is exactly representable; every double below it fits.
    if (value >= 9223372036854775808.0) return kMax;
    if (value <= -9223372036854775808.0) return kMin;
    return static_cast<int64_t>(value);
  }
  return 0;
}

// The file behind a slot, when it can stand for the item: a photo
// extension, a regular file (links followed) of the item's size, modified
// within the tolerance of the item's time when both are known.
struct CheckedFile {
  std::string_view extension;
  int64_t mtime = 0;
};

std::optional<CheckedFile> check_upload_file(const std::filesystem::path& path, const RegisterItem& item) {
  const auto extension = photo_extension_of_path(path.native());
  if (!extension) return std::nullopt;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<uint64_t>(st.st_size) != item.size) return std::nullopt;
  const int64_t mtime = mtime_millis(st.st_mtim);
  // Both are positive here, so the difference cannot overflow.
  if (item.last_modified > 0 && mtime != 0 &&
      std::abs(mtime - item.last_modified) > kRegisterMtimeToleranceMillis) {
    return std::nullopt;
  }
  return CheckedFile{*extension, mtime};
}

// The stored copy of `source` under `library`, made under the source's
// volume lock through the part-file writer; its record, or the writer's
// error. A copy whose status cannot be read afterwards, reached as every
// later read of it is, fails like the copy: its record would have no time
// and name a file that no read reaches.
Result<Record, files::FileError> register_copy(PhotoState& state, files::PartFileSet& parts,
                                               const std::filesystem::path& library, const RegisterItem& item,
                                               const std::filesystem::path& source, std::string_view extension) {
  const files::PartTarget target = stored_copy_target(library, item.id, extension);
  const std::filesystem::path stored = target.path();
  struct stat st {};
  {
    VolumeLock lock = lock_volume(*state.volumes, source);
    auto copied = files::copy_through_part(parts, source, target);
    if (!copied) return copied.error();
    auto status = stat_regular_file(stored, kStoredCopyLinks);
    if (!status) return files::disk_full_or_io(status.error());
    st = *status;
  }
  return Record{utf8_lossy(stored.native()), true, item.name, item.size, mtime_millis(st.st_mtim)};
}

// Asks the lookup for the slots, and once more for those that failed for
// a passing reason.
std::vector<SlotResult> look_up_slots(const SlotLookup& lookup, const std::vector<uint32_t>& slots) {
  std::vector<SlotResult> results = lookup(slots);
  std::vector<size_t> again;
  for (size_t i = 0; i < results.size(); ++i) {
    if (is_transient(results[i])) again.push_back(i);
  }
  if (again.empty()) return results;
  std::vector<uint32_t> retry;
  for (size_t i : again) retry.push_back(slots[i]);
  std::vector<SlotResult> second = lookup(retry);
  for (size_t j = 0; j < again.size() && j < second.size(); ++j) results[again[j]] = std::move(second[j]);
  return results;
}

// Inserts the new records in walk order and saves once.
Result<void, PhotoError> insert_records(PhotoIndex& index, std::vector<std::pair<std::string, Record>>& records) {
  if (records.empty()) return {};
  return change_index(index, [&](IndexEdit& edit) {
    for (auto& [id, record] : records) edit.put(id, std::move(record));
  });
}

}  // namespace

StorageMode storage_mode(const std::optional<std::string>& setting) {
  return setting == "copy" ? StorageMode::kCopy : StorageMode::kLink;
}

Result<RegisterItem, PhotoError> parse_register_item(const Json& value) {
  if (!value.is_object()) return PhotoError::kBadRequest;
  RegisterItem item;
  const auto id = value.find("id");
  if (id == value.end() || !id->is_string() || !is_photo_id(id->get_ref<const std::string&>())) {
    return PhotoError::kBadRequest;
  }
  item.id = id->get<std::string>();
  // nlohmann keeps an integer written without sign, fraction or exponent as
  // an unsigned number; "-0", "12.0" and "1e3" are not.
  const auto slot = value.find("slot");
  if (slot == value.end() || !slot->is_number_unsigned() || slot->get<uint64_t>() > kMaxRegisterSlot) {
    return PhotoError::kBadRequest;
  }
  item.slot = static_cast<uint32_t>(slot->get<uint64_t>());
  const auto size = value.find("size");
  if (size == value.end() || !size->is_number_unsigned()) return PhotoError::kBadRequest;
  item.size = size->get<uint64_t>();
  item.last_modified = last_modified_of(value);
  const auto name = value.find("name");
  if (name != value.end() && name->is_string()) item.name = cut_name(name->get_ref<const std::string&>());
  return item;
}

Result<std::vector<RegisterItem>, PhotoError> parse_register_items(const Json& body) {
  if (!body.is_object()) return PhotoError::kBadRequest;
  const auto items = body.find("items");
  if (items == body.end() || !items->is_array()) return PhotoError::kBadRequest;
  if (items->size() > kMaxRegisterItems) return PhotoError::kTooLarge;
  std::vector<RegisterItem> parsed;
  parsed.reserve(items->size());
  for (const Json& element : *items) {
    auto item = parse_register_item(element);
    if (!item) return item.error();
    parsed.push_back(std::move(*item));
  }
  return parsed;
}

Result<std::vector<RegisterOutcome>, PhotoError> register_records(PhotoState& state, files::PartFileSet& parts,
                                                                  const std::filesystem::path& library,
                                                                  StorageMode mode,
                                                                  const std::vector<RegisterItem>& items) {
  std::unordered_map<std::string, std::string_view> decided;
  std::unordered_set<std::string> pending_ids;
  std::vector<const RegisterItem*> pending;

  // Confirm what the index already holds; defer the rest. The first item
  // of an id counts.
  for (const RegisterItem& item : items) {
    if (decided.contains(item.id) || pending_ids.contains(item.id)) continue;
    if (const auto record = find_record(state.index, item.id); record && record->size == item.size) {
      if (const auto status = stat_record_file(*record); status && static_cast<uint64_t>(status->st_size) == item.size) {
        decided.emplace(item.id, record->copy ? kCopy : kLink);
        continue;
      }
    }
    pending_ids.insert(item.id);
    pending.push_back(&item);
  }

  std::vector<std::pair<std::string, Record>> new_records;
  // Files to copy, after their checks: copied together below.
  struct Copy {
    const RegisterItem* item;
    std::filesystem::path source;
    std::string_view extension;
  };
  std::vector<Copy> copies;
  if (!pending.empty()) {
    std::vector<uint32_t> slots;
    slots.reserve(pending.size());
    for (const RegisterItem* item : pending) slots.push_back(item->slot);
    const std::vector<SlotResult> results = look_up_slots(state.slot_lookup, slots);

    for (size_t i = 0; i < pending.size() && i < results.size(); ++i) {
      const RegisterItem& item = *pending[i];
      std::string_view& stored = decided[item.id];
      stored = kNone;
      const auto* source = std::get_if<std::filesystem::path>(&results[i]);
      if (source == nullptr) continue;
      const auto checked = check_upload_file(*source, item);
      if (!checked) continue;
      if (mode == StorageMode::kLink) {
        new_records.emplace_back(item.id, Record{utf8_lossy(source->native()), false, item.name, item.size,
                                                 checked->mtime});
        stored = kLink;
        continue;
      }
      copies.push_back(Copy{&item, *source, checked->extension});
    }
  }

  if (!copies.empty()) {
    // Copies the index could not record would only be left behind.
    if (auto allowed = state.index.data_files->may_write(state.index.file); !allowed) {
      return photo_io_error(allowed.error());
    }
    // The part files of all copies are listed with one flush of the list.
    std::vector<files::PartTarget> targets;
    targets.reserve(copies.size());
    for (const Copy& copy : copies) targets.push_back(stored_copy_target(library, copy.item->id, copy.extension));
    const files::PartReservation reservation(parts, targets);
    for (const Copy& copy : copies) {
      auto made = register_copy(state, parts, library, *copy.item, copy.source, copy.extension);
      if (made) {
        new_records.emplace_back(copy.item->id, std::move(*made));
        decided[copy.item->id] = kCopy;
      } else if (made.error() == files::FileError::kDiskFull) {
        // The copies made so far keep their records: a stored copy without
        // one would be invisible to the library and never deleted.
        (void)insert_records(state.index, new_records);
        return PhotoError::kDiskFull;
      }
    }
  }
  if (auto saved = insert_records(state.index, new_records); !saved) return saved.error();

  std::vector<RegisterOutcome> outcomes;
  outcomes.reserve(items.size());
  for (const RegisterItem& item : items) {
    const auto it = decided.find(item.id);
    outcomes.push_back({item.id, std::string(it == decided.end() ? kNone : it->second)});
  }
  return outcomes;
}

Json register_results_json(const std::vector<RegisterOutcome>& outcomes) {
  Json results = Json::array();
  for (const RegisterOutcome& outcome : outcomes) results.push_back(Json{{"id", outcome.id}, {"stored", outcome.stored}});
  return results;
}

}  // namespace velumora::photos
