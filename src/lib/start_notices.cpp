#include "lib/start_notices.h"

#include <array>
#include <string_view>

#include "desktop_api/settings.h"

namespace velumora::lib {
namespace {

using Step = platform::StartFailure::Step;
using Cause = platform::UncheckedStart::Cause;

// One text in both languages for the value `key` of an enum; "{}" stands
// for the subject.
template <typename Key>
struct Words {
  Key key;
  std::string_view english;
  std::string_view vietnamese;
};

// Whether `table` holds one entry per value of Key up to `last`, in their
// order, so that a value's words are found by its number.
template <typename Key, size_t N>
constexpr bool follows_its_enum(const std::array<Words<Key>, N>& table, Key last) {
  for (size_t i = 0; i < N; ++i) {
    if (static_cast<size_t>(table[i].key) != i) return false;
  }
  return static_cast<size_t>(last) + 1 == N;
}

// What failed.
constexpr auto kFailureWords = std::to_array<Words<Step>>({
    {Step::kDataFolder, "Velumora cannot tell where its data folder is", "Velumora không xác định được thư mục dữ liệu"},
    {Step::kLockOpen, "Velumora could not open its lock file {}", "Velumora không mở được tệp khoá {}"},
    {Step::kLockNotAFile, "Velumora's lock file {} is not a regular file",
     "Tệp khoá {} của Velumora không phải là một tệp thường"},
    {Step::kLock, "Velumora could not lock its lock file {}", "Velumora không khoá được tệp khoá {}"},
    {Step::kListen, "Velumora could not open the socket {} for later launches",
     "Velumora không mở được ổ cắm {} để nhận các lần mở sau"},
    {Step::kNoAnswer, "Velumora is already running for this data folder but does not answer on the socket {}",
     "Velumora đang chạy với thư mục dữ liệu này nhưng không trả lời qua ổ cắm {}"},
    {Step::kForeignListener, "The socket {}, where the running Velumora should answer, belongs to another user",
     "Ổ cắm {}, nơi bản Velumora đang chạy lẽ ra trả lời, thuộc về người dùng khác"},
    // The Vietnamese words of these two are the program's established
    // ones: keep them word for word.
    {Step::kPort, "Velumora could not open a local network port ({}).", "Velumora không mở được cổng mạng nội bộ ({})."},
    {Step::kRandom, "Velumora could not generate its secret code", "không sinh được mã bí mật"},
    // Its Vietnamese opening is the program's established word for an
    // application that could not be built: keep it.
    {Step::kMenu, "Velumora could not open: its menu could not be built",
     "không mở được Velumora: không dựng được trình đơn"},
    {Step::kWindow, "Velumora could not open its window", "Velumora không mở được cửa sổ"},
});
static_assert(follows_its_enum(kFailureWords, Step::kWindow), "one entry per step, in the order of the steps");

// Why a start goes on without the single-instance check, and what that
// run then does.
constexpr auto kUncheckedWords = std::to_array<Words<Cause>>({
    {Cause::kFolderNotCreated,
     "Velumora could not create its data folder {}, so it does not look for another running Velumora and this run "
     "saves nothing in that folder",
     "Velumora không tạo được thư mục dữ liệu {}, nên không tìm bản Velumora khác đang chạy và lần chạy này không "
     "lưu gì vào thư mục đó"},
    {Cause::kReadOnly,
     "Velumora could not write its lock file {}, so it does not look for another running Velumora and this run saves "
     "nothing in its data folder",
     "Velumora không ghi được tệp khoá {}, nên không tìm bản Velumora khác đang chạy và lần chạy này không lưu gì "
     "vào thư mục dữ liệu"},
});
static_assert(follows_its_enum(kUncheckedWords, Cause::kReadOnly), "one entry per cause, in the order of the causes");

bool is_english(const std::optional<std::string>& language) { return language == "en"; }

// The words of `key` with the subject in place of "{}", then the detail.
template <typename Key, size_t N>
std::string text_of(const std::array<Words<Key>, N>& table, Key key, bool english, const std::string& subject,
                    const std::string& detail) {
  const Words<Key>& words = table[static_cast<size_t>(key)];
  std::string text(english ? words.english : words.vietnamese);
  if (const size_t at = text.find("{}"); at != std::string::npos) text.replace(at, 2, subject);
  if (!detail.empty()) text += ": " + detail;
  return text;
}

}  // namespace

platform::StartNotices start_notices_for(const std::optional<std::string>& language) {
  const bool english = is_english(language);
  platform::StartNotices notices;
  notices.describe = [english](const platform::StartFailure& failure) {
    return text_of(kFailureWords, failure.step, english, failure.subject, failure.detail);
  };
  notices.describe_unchecked = [english](const platform::UncheckedStart& unchecked) {
    return text_of(kUncheckedWords, unchecked.cause, english, unchecked.subject, unchecked.detail);
  };
  if (english) {
    notices.failure_title = "Velumora could not start";
    notices.close_label = "Close";
    notices.already_running = "Velumora is already running for this data folder; its window was asked to show itself.";
    notices.already_running_headless = "Velumora is already running for this data folder.";
  } else {
    notices.failure_title = "Velumora không khởi động được";
    notices.close_label = "Đóng";
    notices.already_running = "Velumora đang chạy với thư mục dữ liệu này; cửa sổ của nó đã được yêu cầu hiện lên.";
    notices.already_running_headless = "Velumora đang chạy với thư mục dữ liệu này.";
  }
  return notices;
}

platform::StartNotices start_notices(App& app) {
  auto data_dir = app.shell().data_dir();
  if (!data_dir) return start_notices_for(std::nullopt);
  return start_notices_for(desktop_api::read_language_setting(*data_dir));
}

}  // namespace velumora::lib
