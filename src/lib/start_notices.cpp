#include "lib/start_notices.h"

#include <array>
#include <string_view>

#include "desktop_api/settings.h"

namespace velumora::lib {
namespace {

using Step = platform::StartFailure::Step;

// What failed, in each language; "{}" stands for the failure's subject.
struct FailureWords {
  Step step;
  std::string_view english;
  std::string_view vietnamese;
};

// In the order of the steps, so that a step's words are found by its
// value (checked below).
constexpr std::array kFailureWords = {
    FailureWords{Step::kDataFolder, "Velumora cannot tell where its data folder is",
                 "Velumora không xác định được thư mục dữ liệu"},
    FailureWords{Step::kLockOpen, "Velumora could not open its lock file {}", "Velumora không mở được tệp khoá {}"},
    FailureWords{Step::kLockNotAFile, "Velumora's lock file {} is not a regular file",
                 "Tệp khoá {} của Velumora không phải là một tệp thường"},
    FailureWords{Step::kLock, "Velumora could not lock its lock file {}", "Velumora không khoá được tệp khoá {}"},
    FailureWords{Step::kListen, "Velumora could not open the socket {} for later launches",
                 "Velumora không mở được ổ cắm {} để nhận các lần mở sau"},
    FailureWords{Step::kNoAnswer,
                 "Velumora is already running for this data folder but does not answer on the socket {}",
                 "Velumora đang chạy với thư mục dữ liệu này nhưng không trả lời qua ổ cắm {}"},
    FailureWords{Step::kForeignListener,
                 "The socket {}, where the running Velumora should answer, belongs to another user",
                 "Ổ cắm {}, nơi bản Velumora đang chạy lẽ ra trả lời, thuộc về người dùng khác"},
    // The Vietnamese words of these two are the program's established
    // ones: keep them word for word.
    FailureWords{Step::kPort, "Velumora could not open a local network port ({}).",
                 "Velumora không mở được cổng mạng nội bộ ({})."},
    FailureWords{Step::kRandom, "Velumora could not generate its secret code", "không sinh được mã bí mật"},
    // Its Vietnamese opening is the program's established word for an
    // application that could not be built: keep it.
    FailureWords{Step::kMenu, "Velumora could not open: its menu could not be built",
                 "không mở được Velumora: không dựng được trình đơn"},
    FailureWords{Step::kWindow, "Velumora could not open its window", "Velumora không mở được cửa sổ"},
};

constexpr bool words_follow_steps() {
  for (size_t i = 0; i < kFailureWords.size(); ++i) {
    if (static_cast<size_t>(kFailureWords[i].step) != i) return false;
  }
  return static_cast<size_t>(Step::kWindow) + 1 == kFailureWords.size();
}
static_assert(words_follow_steps(), "one entry per step, in the order of the steps");

// Why a start goes on without the single-instance check, and what that
// run then does; "{}" stands for the subject.
struct UncheckedWords {
  platform::UncheckedStart::Cause cause;
  std::string_view english;
  std::string_view vietnamese;
};

constexpr std::array kUncheckedWords = {
    UncheckedWords{platform::UncheckedStart::Cause::kFolderNotCreated,
                   "Velumora could not create its data folder {}, so it does not look for another running Velumora "
                   "and this run saves nothing in that folder",
                   "Velumora không tạo được thư mục dữ liệu {}, nên không tìm bản Velumora khác đang chạy và lần "
                   "chạy này không lưu gì vào thư mục đó"},
    UncheckedWords{platform::UncheckedStart::Cause::kReadOnly,
                   "Velumora could not write its lock file {}, so it does not look for another running Velumora "
                   "and this run saves nothing in its data folder",
                   "Velumora không ghi được tệp khoá {}, nên không tìm bản Velumora khác đang chạy và lần chạy này "
                   "không lưu gì vào thư mục dữ liệu"},
};

constexpr bool unchecked_words_follow_causes() {
  for (size_t i = 0; i < kUncheckedWords.size(); ++i) {
    if (static_cast<size_t>(kUncheckedWords[i].cause) != i) return false;
  }
  return static_cast<size_t>(platform::UncheckedStart::Cause::kReadOnly) + 1 == kUncheckedWords.size();
}
static_assert(unchecked_words_follow_causes(), "one entry per cause, in the order of the causes");

bool is_english(const std::optional<std::string>& language) { return language == "en"; }

// The words with the subject in place of "{}", then the detail.
std::string filled(std::string_view words, const std::string& subject, const std::string& detail) {
  std::string text(words);
  if (const size_t at = text.find("{}"); at != std::string::npos) text.replace(at, 2, subject);
  if (!detail.empty()) text += ": " + detail;
  return text;
}

std::string failure_text(const platform::StartFailure& failure, bool english) {
  const FailureWords& words = kFailureWords[static_cast<size_t>(failure.step)];
  return filled(english ? words.english : words.vietnamese, failure.subject, failure.detail);
}

std::string unchecked_text(const platform::UncheckedStart& unchecked, bool english) {
  const UncheckedWords& words = kUncheckedWords[static_cast<size_t>(unchecked.cause)];
  return filled(english ? words.english : words.vietnamese, unchecked.subject, unchecked.detail);
}

}  // namespace

platform::StartNotices start_notices_for(const std::optional<std::string>& language) {
  const bool english = is_english(language);
  platform::StartNotices notices;
  notices.describe = [english](const platform::StartFailure& failure) { return failure_text(failure, english); };
  notices.describe_unchecked = [english](const platform::UncheckedStart& unchecked) {
    return unchecked_text(unchecked, english);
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
