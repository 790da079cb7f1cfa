/*
 * Enforces the write rules for data files with collections kept under one mutex: read fills
 * unread_, set_aside fills kept_, and may_write fills told_. Both replace and remove pass through
 * may_write before touching the writer. may_write checks the folder claim first, then a failed
 * start-up read, then a pending set-aside, and forgets entries once their file is gone or set
 * aside.
 */
#include "base/data_files.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/set_aside.h"
#include "base/shell_log.h"
#include "base/text.h"

namespace velumora {
namespace {

// A bare file name lives in the working folder, so shell.log messages for it go to ".".
std::filesystem::path folder_of(const std::filesystem::path& file) {
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

// Only a definite ENOENT counts as missing; any other lstat failure answers false, so may_write
// keeps refusing. lstat makes a link standing at the path count as present.
bool is_missing(const std::filesystem::path& file) {
  struct stat st {};
  return ::lstat(file.c_str(), &st) != 0 && errno == ENOENT;
}

// Why the claim was lost, as shell.log says it.
std::string loss_words(const ClaimLost& lost) {
  const std::string subject = utf8_lossy(lost.subject);
  switch (lost.why) {
    case ClaimLost::Why::kFolderReplaced:
      return "thư mục ở đường dẫn " + subject + " không còn là thư mục lúc khởi động";
    case ClaimLost::Why::kHeldElsewhere:
      return "một chương trình khác đang giữ tệp khoá " + subject;
    case ClaimLost::Why::kSocketReplaced:
      return "tệp khoá và ổ cắm " + subject +
             " của lần chạy này đều đã bị thay, nên có thể một bản khác đã dùng thư mục";
    case ClaimLost::Why::kLockUnusable:
      return "không khoá được tệp khoá " + subject + ": " + lost.detail;
  }
  return {};
}

}  // namespace

std::optional<std::string> DataFiles::read(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (text) return std::move(*text);
  // A missing file is not an error: nothing is recorded, and the caller starts with an empty
  // record.
  if (text.error().os_error == ENOENT) return std::nullopt;
  const std::string words = std::strerror(text.error().os_error);
  {
    std::lock_guard lock(mutex_);
    unread_.insert_or_assign(file.native(), words);
  }
  tell_in_shell_log_and_error_stream(folder_of(file), "không đọc được " + utf8_lossy(file.native()) + ": " + words +
                                                          "; để nguyên nó, và lần chạy này không ghi đè nó");
  return std::nullopt;
}

void DataFiles::set_aside(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  // Without the claim nothing is renamed and nothing joins kept_, since folder_refusal already
  // refuses every save in such a run.
  if (!held_at_start()) {
    tell_unparsable_left(file);
    return;
  }
  // A failed set-aside is remembered by the path's text, so may_write retries it before each save.
  if (!set_aside_unparsable(file)) kept_.insert(file.native());
}

std::optional<std::string> DataFiles::folder_refusal(const std::filesystem::path& file) {
  if (!held_at_start()) return "thư mục dữ liệu không ghi được lúc khởi động, nên lần chạy này không lưu gì vào đó";
  // The claim is checked on each call, not cached, so a loss found mid-run refuses the save that
  // finds it.
  auto held = claim_->check();
  if (held) return std::nullopt;
  const std::string why = loss_words(held.error());
  // loss_told_ lets the loss reach shell.log and the error stream once per run, while each refusal
  // still carries the reason.
  if (!loss_told_) {
    loss_told_ = true;
    tell_in_shell_log_and_error_stream(folder_of(file), "lần chạy này thôi lưu vào thư mục dữ liệu: " + why);
  }
  return "lần chạy này đã thôi lưu vào thư mục dữ liệu, vì " + why;
}

Result<void> DataFiles::may_write(const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  const std::string file_text = utf8_lossy(file.native());
  if (const auto why = folder_refusal(file)) {
    // told_.insert answers false for a path already told, so a file refused for want of the folder
    // is logged once per run however often it is saved.
    if (told_.insert(file.native()).second) append_shell_log(folder_of(file), "không lưu " + file_text + ": " + *why);
    return fail("io", "not saved " + file_text + ": this run does not hold its data folder (any more)");
  }
  if (const auto unread = unread_.find(file.native()); unread != unread_.end()) {
    // Gone meanwhile: nothing is left to write over.
    if (!is_missing(file)) {
      append_shell_log(folder_of(file), "không lưu " + file_text + ": lúc khởi động không đọc được nó (" +
                                            unread->second + "), nên không ghi đè nó");
      return fail("io", "not saved " + file_text + ": it could not be read at start (" + unread->second + ")");
    }
    // Once the unreadable file is gone it is forgotten, so later saves skip this check.
    unread_.erase(unread);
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
