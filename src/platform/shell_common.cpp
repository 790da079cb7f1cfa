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

Result<SingleInstance::Outcome> claim_single_instance(Shell& shell, const Shell::SecondLaunchHandler& handler) {
  auto folder = shell.data_dir();
  if (!folder) return folder.error();
  return SingleInstance::claim(*folder, runtime_dir(), {}, current_dir(),
                               [&shell, handler](const std::vector<std::string>& args, const std::string& cwd) {
                                 shell.post([handler, args, cwd] { handler(args, cwd); });
                               });
}

std::optional<int> start_run(Shell& shell, const Shell::SecondLaunchHandler& handler, const Shell::SetupHook& setup,
                             const StartNotices& notices, std::unique_ptr<SingleInstance>& held) {
  FolderHold data_folder = FolderHold::kHeld;
  if (handler) {
    auto claimed = claim_single_instance(shell, handler);
    if (!claimed && claimed.error().code == kNoDataFolder) {
      // Start-up goes on: later reads find what they can, and no data file
      // is written, even once the folder takes writes.
      data_folder = FolderHold::kNotHeld;
      std::fprintf(stderr, "%s\n", claimed.error().message.c_str());
      if (auto folder = shell.data_dir()) {
        append_shell_log(*folder, "không ghi được vào thư mục dữ liệu, nên không tìm bản Velumora khác đang chạy và "
                                  "lần chạy này không lưu gì vào đó: " +
                                      claimed.error().message);
      }
    } else if (!claimed) {
      shell.report_start_failure(claimed.error().message);
      return 1;
    } else if (claimed->role == SingleInstance::Role::kNotified) {
      std::fprintf(stderr, "%s\n", notices.already_running.c_str());
      return 0;
    } else {
      held = std::move(claimed->instance);
    }
  }
  if (auto ready = setup(data_folder); !ready) {
    shell.report_start_failure(ready.error().message);
    return 1;
  }
  return std::nullopt;
}

}  // namespace velumora::platform
