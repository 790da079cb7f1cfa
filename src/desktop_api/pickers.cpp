/*
 * Runs the native folder and application dialogs one of a kind at a time: a DialogSlot claims the
 * kind's busy flag, the prompt and start folder are made fit for the dialog's script text, the
 * platform picker is called while the request counts as waiting on the user, and the answer is
 * cleaned into a path.
 */
#include "desktop_api/pickers.h"

#include <cstdlib>

#include "base/files.h"
#include "base/text.h"
#include "memory/own_wait.h"

namespace velumora::desktop_api {
namespace {

// Holds one kind's busy flag for the life of one dialog.
class DialogSlot {
 public:
  // Only the caller that found the flag false owns the slot; a second caller gets taken_ false.
  explicit DialogSlot(std::atomic<bool>& flag) : flag_(flag), taken_(!flag.exchange(true)) {}
  ~DialogSlot() {
    // Releasing only an owned slot keeps a refused caller from clearing the flag of the dialog
    // still open.
    if (taken_) flag_.store(false);
  }
  DialogSlot(const DialogSlot&) = delete;
  DialogSlot& operator=(const DialogSlot&) = delete;
  bool taken() const { return taken_; }

 private:
  std::atomic<bool>& flag_;
  bool taken_;
};

}  // namespace

std::string applescript_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Quotes and backslashes are dropped, not escaped: Say "hi" becomes Say hi.
    if (c != '"' && c != '\\') out += c;
  }
  return out;
}

std::optional<std::string> dialog_start_folder(const std::optional<std::filesystem::path>& default_folder,
                                               const char* home) {
  std::optional<std::filesystem::path> location;
  if (default_folder && is_existing_directory(*default_folder)) {
    location = default_folder;
  } else if (home != nullptr && is_valid_utf8(home)) {
    const std::filesystem::path pictures = std::filesystem::path(home) / "Pictures";
    if (is_existing_directory(pictures)) location = pictures;
  }
  if (!location) return std::nullopt;
  std::string text = utf8_lossy(location->native());
  // A path holding a quote or backslash is not passed at all, with no fall back to Pictures, so
  // the chooser opens at its own default.
  if (text.find_first_of("\"\\") != std::string::npos) return std::nullopt;
  return text;
}

std::optional<std::filesystem::path> clean_dialog_answer(std::string_view answer) {
  // Only one line end goes, so "/a/b /\n" keeps its space and becomes "/a/b " once the slashes are
  // stripped; "/\n" ends empty and gives none.
  if (answer.ends_with('\n')) answer.remove_suffix(1);
  if (!is_valid_utf8(answer)) return std::nullopt;
  while (answer.ends_with('/')) answer.remove_suffix(1);
  if (answer.empty()) return std::nullopt;
  return std::filesystem::path(std::string(answer));
}

std::optional<std::filesystem::path> pick_folder_dialog(platform::Pickers& pickers, PickerBusy& busy,
                                                        const std::string& prompt,
                                                        const std::optional<std::filesystem::path>& default_folder) {
  DialogSlot slot(busy.folder);
  if (!slot.taken()) return std::nullopt;
  const auto start = dialog_start_folder(default_folder, std::getenv("HOME"));
  std::optional<std::string> answer;
  {
    memory::OwnWait user_time;  // the user, not the page, holds the request
    answer = pickers.choose_folder(applescript_escape(prompt), start);
  }
  if (!answer) return std::nullopt;
  return clean_dialog_answer(*answer);
}

std::optional<std::filesystem::path> pick_app_dialog(platform::Pickers& pickers, PickerBusy& busy,
                                                     const std::string& prompt) {
  DialogSlot slot(busy.app);
  if (!slot.taken()) return std::nullopt;
  std::optional<std::string> answer;
  {
    memory::OwnWait user_time;  // the user, not the page, holds the request
    answer = pickers.choose_application(applescript_escape(prompt));
  }
  if (!answer) return std::nullopt;
  return clean_dialog_answer(*answer);
}

}  // namespace velumora::desktop_api
