// Fakes of the platform seams, for tests that run the program's own code in
// process.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <optional>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/app_launcher.h"
#include "platform/clock.h"
#include "platform/file_manager.h"
#include "platform/machine.h"
#include "platform/opener.h"
#include "platform/pickers.h"
#include "platform/random.h"
#include "platform/secret_store.h"
#include "platform/shell.h"

namespace velumora::test {

// Records every window operation as a line ("show main", "eval main: ...").
class FakeShell final : public platform::Shell {
 public:
  FakeShell(std::filesystem::path data_dir, std::filesystem::path config_dir)
      : data_dir_(std::move(data_dir)), config_dir_(std::move(config_dir)) {}

  Result<std::filesystem::path> data_dir() const override {
    if (data_dir_failure) return *data_dir_failure;
    return data_dir_;
  }
  Result<std::filesystem::path> config_dir() const override { return config_dir_; }
  void set_menu(platform::Menu new_menu, MenuEventHandler handler) override {
    menu = std::move(new_menu);
    menu_handler = std::move(handler);
  }
  void set_single_instance(SecondLaunchHandler handler) override { second_launch_handler = std::move(handler); }
  void set_window_state_store(unsigned flags, std::string file_name) override {
    state_flags = flags;
    state_file = std::move(file_name);
  }
  void set_window_event_handler(WindowEventHandler handler) override { window_handler = std::move(handler); }
  void set_start_notices(platform::StartNotices notices) override { start_notices = std::move(notices); }
  // Recorded as the operation "start failure: {text}", the text as the
  // start notices make it (platform::start_failure_text).
  void report_start_failure(const platform::StartFailure& failure) override;
  int run(SetupHook setup, RunEventHandler) override;
  void post(std::function<void()> task) override;
  void exit(int code) override;
  Result<void> create_window(const platform::WindowOptions& options) override;
  bool has_window(std::string_view label) const override;
  Result<void> unminimize(std::string_view label) override { return record("unminimize", label); }
  Result<void> show(std::string_view label) override { return record("show", label); }
  Result<void> focus(std::string_view label) override { return record("focus", label); }
  Result<void> eval_script(std::string_view label, std::string_view script) override;
  Result<void> restore_state(std::string_view label) override { return record("restore", label); }
  Result<platform::Size> inner_size(std::string_view label) const override;
  Result<platform::Point> outer_position(std::string_view label) const override;
  Result<platform::Size> outer_size(std::string_view label) const override;
  Result<std::vector<platform::Monitor>> monitors() const override;
  Result<void> set_inner_size(std::string_view label, platform::Size size) override;
  Result<void> center(std::string_view label) override { return record("center", label); }
  Result<void> maximize(std::string_view label) override { return record("maximize", label); }

  // Runs the tasks posted so far on the calling thread.
  void run_posted();
  std::vector<std::string> operations() const;
  std::vector<platform::WindowOptions> windows() const;
  std::vector<int> exit_codes() const;

  WindowEventHandler window_handler;
  MenuEventHandler menu_handler;
  SecondLaunchHandler second_launch_handler;
  platform::Menu menu;
  platform::StartNotices start_notices;
  // When set, data_dir() fails with it, as where the home folder is unknown.
  std::optional<Error> data_dir_failure;
  unsigned state_flags = 0;
  std::string state_file;
  // Geometry the queries answer; absent ones fail.
  std::optional<platform::Size> fake_inner_size;
  std::optional<platform::Point> fake_outer_position;
  std::optional<platform::Size> fake_outer_size;
  std::optional<std::vector<platform::Monitor>> fake_monitors;

 private:
  Result<void> record(std::string_view operation, std::string_view label, std::string_view extra = {}) const;

  std::filesystem::path data_dir_;
  std::filesystem::path config_dir_;
  mutable std::mutex mutex_;
  std::vector<platform::WindowOptions> windows_;
  mutable std::vector<std::string> operations_;
  std::deque<std::function<void()>> posted_;
  std::vector<int> exit_codes_;
};

class FakeRandom final : public platform::RandomSource {
 public:
  Result<void> fill(std::span<uint8_t> out) override;
  std::atomic<bool> broken{false};

 private:
  std::atomic<uint8_t> next_{1};
};

class FakeMachine final : public platform::Machine {
 public:
  std::optional<uint64_t> memory_bytes() const override { return memory; }
  std::optional<uint64_t> memory_limit_bytes() const override { return memory_limit; }
  std::optional<unsigned> online_cpus() const override { return cpus; }
  std::optional<unsigned> available_cpus() const override { return cpus; }
  std::optional<uint64_t> memory = uint64_t{8} << 30;
  std::optional<uint64_t> memory_limit;  // none by default
  std::optional<unsigned> cpus = 4;
};

// Records the links it is asked to open; opens nothing. Its handlers end at
// once, unless hold() keeps those started from then on running until
// release().
class RecordingOpener final : public platform::Opener {
 public:
  bool open(std::string_view url) override;
  std::vector<std::string> opened() const;
  std::atomic<bool> fails{false};

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
};

// Dialogs that answer from a script: each call takes the next answer of its
// kind (the raw text a dialog program prints, line end included; none
// when the script is used up, as a cancelled dialog). Every call is
// recorded. hold() keeps the next dialogs open until release(), for tests of
// what happens while one is open.
class ScriptedPickers final : public platform::Pickers {
 public:
  struct Call {
    std::string kind;  // "folder" or "app"
    std::string prompt;
    std::optional<std::string> start;
  };

  std::optional<std::string> choose_folder(const std::string& prompt,
                                           const std::optional<std::string>& start) override;
  std::optional<std::string> choose_application(const std::string& prompt) override;

  void answer_folder(std::optional<std::string> raw);
  void answer_app(std::optional<std::string> raw);
  void hold();
  void release();
  // Blocks until `count` dialogs in all have been opened.
  void wait_for_dialogs(size_t count);
  std::vector<Call> calls() const;

 private:
  std::optional<std::string> show(std::string kind, const std::string& prompt,
                                  const std::optional<std::string>& start,
                                  std::deque<std::optional<std::string>>& script);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::optional<std::string>> folder_answers_;
  std::deque<std::optional<std::string>> app_answers_;
  std::vector<Call> calls_;
  bool held_ = false;
};

// Records the paths it is asked to show; shows nothing.
class RecordingFileManager final : public platform::FileManager {
 public:
  bool reveal(const std::filesystem::path& path) override;
  std::vector<std::filesystem::path> revealed() const;
  std::atomic<bool> fails{false};

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> revealed_;
};

// Records the applications and files it is asked to launch; starts nothing.
class RecordingLauncher final : public platform::AppLauncher {
 public:
  struct Launch {
    std::filesystem::path app;
    std::filesystem::path file;
    bool operator==(const Launch&) const = default;
  };
  bool launch(const std::filesystem::path& app, const std::filesystem::path& file) override;
  std::vector<Launch> launched() const;
  std::atomic<bool> fails{false};

 private:
  mutable std::mutex mutex_;
  std::vector<Launch> launched_;
};

// A clock that moves only when told.
class FakeClock final : public platform::Clock {
 public:
  std::chrono::steady_clock::time_point now() const override;
  std::chrono::system_clock::time_point wall_now() const override;
  void advance(std::chrono::nanoseconds step);

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1000)};
  std::chrono::system_clock::time_point wall_{std::chrono::seconds(1800000000)};
};

// A secret store in memory. Tests plant and read items, count the calls,
// and make loads fail or time out, or saves fail.
class MemorySecretStore final : public platform::SecretStore {
 public:
  platform::SecretLoad load(const platform::SecretItem& item) override;
  Result<void> save(const platform::SecretItem& item, std::string_view data) override;

  void put(const platform::SecretItem& item, std::string data);
  std::optional<std::string> item(const platform::SecretItem& item) const;
  // Every later load answers this status (kFailed or kTimedOut) without data.
  void fail_loads(platform::SecretLoad::Status status);
  void fail_saves(bool fails);
  int loads() const;
  int saves() const;  // successful or not

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::optional<platform::SecretLoad::Status> load_failure_;
  bool save_fails_ = false;
  int loads_ = 0;
  int saves_ = 0;
};

}  // namespace velumora::test
