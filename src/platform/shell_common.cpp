/*
 * Runs the start-up steps both window shells share: start_run claims the single-instance rule
 * through claim_single_instance, which fills in the working directory and runtime folder from the
 * environment. It then passes the resulting folder claim to the setup hook, and returns an exit
 * code when the run must end. The text helpers turn failure records into the words that get
 * printed.
 */
#include "platform/shell_common.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/shell_log.h"

namespace velumora::platform {
namespace {

// Empty when getcwd fails, as for a working directory longer than the 4096-byte buffer holds; a
// running instance then gets an empty working directory.
std::string current_dir() {
  std::vector<char> buffer(4096);
  if (::getcwd(buffer.data(), buffer.size()) == nullptr) return {};
  return buffer.data();
}

std::optional<std::filesystem::path> runtime_dir() {
  const char* value = std::getenv("XDG_RUNTIME_DIR");
  // An unset and an empty XDG_RUNTIME_DIR both mean no runtime folder, so the socket place skips
  // that choice.
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::filesystem::path(value);
}

// Without the notices' words: "{subject}: {detail}", either alone when
// the other is empty.
std::string subject_and_detail(const std::string& subject, const std::string& detail) {
  if (subject.empty() || detail.empty()) return subject + detail;
  return subject + ": " + detail;
}

}  // namespace

Result<SingleInstance::Outcome, StartFailure> claim_single_instance(Shell& shell, Windowing windowing,
                                                                    const Shell::SecondLaunchHandler& handler) {
  auto folder = shell.data_dir();
  if (!folder) return StartFailure{StartFailure::Step::kDataFolder, "", folder.error().message};
  // This launch's notice carries an empty argument list. The listener thread only posts the call,
  // with its own copies of args and cwd, and shell is captured by reference, so it must outlive
  // the returned instance.
  return SingleInstance::claim(*folder, runtime_dir(), windowing, {}, current_dir(),
                               [&shell, handler](const std::vector<std::string>& args, const std::string& cwd) {
                                 shell.post([handler, args, cwd] { handler(args, cwd); });
                               });
}

std::optional<int> start_run(Shell& shell, Windowing windowing, const Shell::SecondLaunchHandler& handler,
                             const Shell::SetupHook& setup, const StartNotices& notices,
                             std::unique_ptr<SingleInstance>& held) {
  std::shared_ptr<FolderClaim> folder_claim = uncontested_folder_claim();
  if (handler) {
    auto claimed = claim_single_instance(shell, windowing, handler);
    if (!claimed) {
      shell.report_start_failure(claimed.error());
      return 1;
    }
    // kFirst moves the listener into `held`, which keeps it listening for as long as the caller
    // keeps `held`. kNotified ends with 0, choosing the notice by the running instance's
    // windowing.
    switch (claimed->role) {
      case SingleInstance::Role::kFirst:
        held = std::move(claimed->instance);
        folder_claim = std::move(claimed->folder);
        break;
      case SingleInstance::Role::kNotified: {
        const std::string& said =
            claimed->running == Windowing::kWindowed ? notices.already_running : notices.already_running_headless;
        std::fprintf(stderr, "%s\n", said.c_str());
        return 0;
      }
      case SingleInstance::Role::kUnchecked: {
        // Start-up goes on: later reads find what they can, and no data file
        // is written, even once the folder takes writes.
        folder_claim = nullptr;
        const std::string said = unchecked_start_text(notices, *claimed->unchecked);
        std::fprintf(stderr, "%s\n", said.c_str());
        // shell.log gets the same line only when the data folder still resolves; a failed append
        // is ignored, since start-up goes on.
        if (auto folder = shell.data_dir()) (void)append_to_shell_log(*folder, said);
        break;
      }
    }
  }
  if (auto ready = setup(std::move(folder_claim)); !ready) {
    shell.report_start_failure(ready.error());
    return 1;
  }
  return std::nullopt;
}

std::string start_failure_text(const StartNotices& notices, const StartFailure& failure) {
  if (notices.describe) return notices.describe(failure);
  // For subject "/d/instance.lock" and detail "Permission denied" this gives "/d/instance.lock:
  // Permission denied".
  return subject_and_detail(failure.subject, failure.detail);
}

std::string unchecked_start_text(const StartNotices& notices, const UncheckedStart& unchecked) {
  if (notices.describe_unchecked) return notices.describe_unchecked(unchecked);
  return subject_and_detail(unchecked.subject, unchecked.detail);
}

}  // namespace velumora::platform
