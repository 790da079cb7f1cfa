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

bool is_english(const std::optional<std::string>& language) { return language == "en"; }

std::string failure_text(const platform::StartFailure& failure, bool english) {
  const FailureWords& words = kFailureWords[static_cast<size_t>(failure.step)];
  std::string text(english ? words.english : words.vietnamese);
  if (const size_t at = text.find("{}"); at != std::string::npos) text.replace(at, 2, failure.subject);
  if (!failure.detail.empty()) text += ": " + failure.detail;
  return text;
}

}  // namespace

platform::StartNotices start_notices_for(const std::optional<std::string>& language) {
  const bool english = is_english(language);
  platform::StartNotices notices;
  notices.describe = [english](const platform::StartFailure& failure) { return failure_text(failure, english); };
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
