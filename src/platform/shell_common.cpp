#include "platform/shell_common.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/shell_log.h"

namespace velumora::platform {
namespace {

std::string current_dir() {
  std::vector<char> buffer(4096);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
  return buffer.data();
}

std::optional<std::filesystem::path> runtime_dir() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

Result<SingleInstance::Outcome, StartFailure> claim_single_instance(Shell& shell, Windowing windowing,
                                                                    const Shell::SecondLaunchHandler& handler) {
  auto folder = shell.data_dir();
  if (!folder) return StartFailure{StartFailure::Step::kDataFolder, "", folder.error().message};
  return SingleInstance::claim(*folder, runtime_dir(), windowing, {}, current_dir(),
                               [&shell, handler](const std::vector<std::string>& args, const std::string& cwd) {
                                 shell.post([handler, args, cwd] { handler(args, cwd); });
                               });
}

std::optional<int> start_run(Shell& shell, Windowing windowing, const Shell::SecondLaunchHandler& handler,
                             const Shell::SetupHook& setup, const StartNotices& notices,
                             std::unique_ptr<SingleInstance>& held) {
  FolderHold data_folder = FolderHold::kHeld;
  if (handler) {
    auto claimed = claim_single_instance(shell, windowing, handler);
    if (!claimed) {
      shell.report_start_failure(claimed.error());
      return 1;
    }
    switch (claimed->role) {
      case SingleInstance::Role::kFirst:
        held = std::move(claimed->instance);
        break;
      case SingleInstance::Role::kNotified: {
        const std::string& said =
            claimed->running == Windowing::kWindowed ? notices.already_running : notices.already_running_headless;
        std::fprintf(stderr, "%s\n", said.c_str());
        return 0;
      }
      case SingleInstance::Role::kUnchecked:
        // Start-up goes on: later reads find what they can, and no data file
        // is written, even once the folder takes writes.
        data_folder = FolderHold::kNotHeld;
        std::fprintf(stderr, "%s\n", claimed->unchecked_reason.c_str());
        if (auto folder = shell.data_dir()) {
          append_shell_log(*folder,
                           "không ghi được vào thư mục dữ liệu, nên không tìm bản Velumora khác đang chạy "
                           "và lần chạy này không lưu gì vào đó: " +
                               claimed->unchecked_reason);
        }
        break;
    }
  }
  if (auto ready = setup(data_folder); !ready) {
    shell.report_start_failure(ready.error());
    return 1;
  }
  return std::nullopt;
}

std::string start_failure_text(const StartNotices& notices, const StartFailure& failure) {
  if (notices.describe) return notices.describe(failure);
  std::string text = failure.subject;
  if (!text.empty() && !failure.detail.empty()) text += ": ";
  return text + failure.detail;
}

}  // namespace velumora::platform
