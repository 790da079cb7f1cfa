#include "base/data_files.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/set_aside.h"
#include "base/shell_log.h"
#include "base/text.h"

namespace velumora {
namespace {

std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

bool is_missing(const std::filesystem::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) != 0 && errno == ENOENT;
}

}  // namespace

void DataFiles::set_aside(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  if (!holds_folder()) {
    tell_unparsable_left(file);
    return;
  }
  if (!set_aside_unparsable(file)) kept_.insert(file.native());
}

Result<void> DataFiles::may_write(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  const std::string file_text = utf8_lossy(file.native());
  if (!holds_folder()) {
    const std::string why = "the data folder could not be written at start, so this run saves nothing in it";
    if (told_.insert(file.native()).second) {
      append_shell_log(folder_of(file), "không lưu " + file_text +
                                            ": thư mục dữ liệu không ghi được lúc khởi động, nên lần chạy này "
                                            "không lưu gì vào đó");
    }
    return fail("io", "not saved " + file_text + ": " + why);
  }
  const auto kept = kept_.find(file.native());
  if (kept == kept_.end()) return {};
  // Gone meanwhile: nothing is left to destroy.
  if (is_missing(file) || set_aside_unparsable(file)) {
    kept_.erase(kept);
    return {};
  }
  append_shell_log(folder_of(file), "không lưu " + file_text + ": chưa cất được bản không đọc được của nó sang chỗ khác");
  return fail("io", "not saved " + file_text + ": the unreadable file there could not be set aside");
}

Result<void> DataFiles::replace(const std::filesystem::path& file, std::span<const std::string_view> pieces,
                                const std::filesystem::path& temporary, Durability durability,
                                DataFileWriter& writer) {
  if (auto allowed = may_write(file); !allowed) return allowed;
  return writer.replace(file, pieces, temporary, durability);
}

Result<void> DataFiles::replace(const std::filesystem::path& file, std::string_view text,
                                const std::filesystem::path& temporary) {
  return replace(file, std::span(&text, 1), temporary, Durability::kPowerLoss);
}

Result<void> DataFiles::remove(const std::filesystem::path& file, DataFileWriter& writer) {
  if (auto allowed = may_write(file); !allowed) return allowed;
  return writer.remove(file);
}

}  // namespace velumora
