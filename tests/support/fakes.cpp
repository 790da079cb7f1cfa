/*
 * Test doubles for the platform seams: a shell that records window operations and queues posted
 * tasks, counter-based random bytes, a recording opener, launcher and file manager, scripted
 * folder and application pickers, a manually advanced clock and an in-memory secret store. Most of
 * them guard their state with their own mutex and return copies of what they recorded, so a test
 * can read it while other threads still call in. Recorded operations are plain text lines, ready
 * to compare.
 */
#include "support/fakes.h"

#include "platform/shell_common.h"

namespace velumora::test {

// Runs the setup hook at once with an uncontested folder claim and never calls the event handler.
// The exit status is 0 when setup reports ready, else 1.
int FakeShell::run(SetupHook setup, RunEventHandler) {
  auto ready = setup(uncontested_folder_claim());
  return ready ? 0 : 1;
}

void FakeShell::report_start_failure(const platform::StartFailure& failure) {
  std::lock_guard lock(mutex_);
  operations_.push_back("start failure: " + platform::start_failure_text(start_notices, failure));
}

// Tasks only queue here; none of them runs until the test calls run_posted.
void FakeShell::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  posted_.push_back(std::move(task));
}

void FakeShell::run_posted() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(mutex_);
    // The queue is swapped out under the lock and its tasks run after the lock is released, so a
    // task can post again without deadlocking. Tasks posted during a run wait for the next
    // run_posted.
    tasks.swap(posted_);
  }
  for (auto& task : tasks) task();
}

void FakeShell::exit(int code) {
  std::lock_guard lock(mutex_);
  exit_codes_.push_back(code);
}

Result<void> FakeShell::create_window(const platform::WindowOptions& options) {
  std::lock_guard lock(mutex_);
  windows_.push_back(options);
  // Always succeeds. The stored label is what record later checks through has_window.
  operations_.push_back("create " + options.label);
  return {};
}

bool FakeShell::has_window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  // Duplicate labels are allowed; the first match is enough.
  for (const auto& w : windows_) {
    if (w.label == label) return true;
  }
  return false;
}

Result<void> FakeShell::eval_script(std::string_view label, std::string_view script) {
  return record("eval", label, script);
}

// Turns an unset fake value into a failure, so a test that never set the value sees the platform
// query fail.
template <class T>
static Result<T> answer(const std::optional<T>& value) {
  if (!value) return fail("fake", "not available");
  return *value;
}

Result<platform::Size> FakeShell::inner_size(std::string_view label) const {
  (void)record("inner_size", label);
  return answer(fake_inner_size);
}

Result<platform::Point> FakeShell::outer_position(std::string_view label) const {
  (void)record("outer_position", label);
  return answer(fake_outer_position);
}

Result<platform::Size> FakeShell::outer_size(std::string_view label) const {
  (void)record("outer_size", label);
  return answer(fake_outer_size);
}

// Takes no label, so it is neither recorded nor refused.
Result<std::vector<platform::Monitor>> FakeShell::monitors() const { return answer(fake_monitors); }

Result<void> FakeShell::set_inner_size(std::string_view label, platform::Size size) {
  return record("resize", label, std::to_string(size.width) + "x" + std::to_string(size.height));
}

Result<void> FakeShell::record(std::string_view operation, std::string_view label, std::string_view extra) const {
  // has_window locks the mutex itself, so it is checked before this function takes the lock. For
  // example, record("resize", "main", "800x600") adds the line "resize main: 800x600".
  if (!has_window(label)) return fail("no_window", "no such window");
  std::lock_guard lock(mutex_);
  std::string line(operation);
  line += ' ';
  line += label;
  if (!extra.empty()) {
    line += ": ";
    line += extra;
  }
  operations_.push_back(std::move(line));
  return {};
}

std::vector<std::string> FakeShell::operations() const {
  std::lock_guard lock(mutex_);
  return operations_;
}

std::vector<platform::WindowOptions> FakeShell::windows() const {
  std::lock_guard lock(mutex_);
  return windows_;
}

std::vector<int> FakeShell::exit_codes() const {
  std::lock_guard lock(mutex_);
  return exit_codes_;
}

Result<void> FakeRandom::fill(std::span<uint8_t> out) {
  if (broken) return fail("random", "no entropy");
  // Fills the buffer with successive values of a counter that carries over between calls. When
  // broken is set, it fails before touching out.
  for (auto& b : out) b = next_++;
  return {};
}

bool RecordingOpener::open(std::string_view url) {
  std::lock_guard lock(mutex_);
  opened_.emplace_back(url);
  // The url is recorded even when fails is set, so a test can see attempts that were refused.
  return !fails;
}

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

bool RecordingLauncher::launch(const std::filesystem::path& app, const std::filesystem::path& file) {
  std::lock_guard lock(mutex_);
  // Recorded whether or not the launch is reported as failed.
  launched_.push_back({app, file});
  return !fails;
}

std::vector<RecordingLauncher::Launch> RecordingLauncher::launched() const {
  std::lock_guard lock(mutex_);
  return launched_;
}

std::optional<std::string> ScriptedPickers::choose_folder(const std::string& prompt,
                                                          const std::optional<std::string>& start) {
  return show("folder", prompt, start, folder_answers_);
}

std::optional<std::string> ScriptedPickers::choose_application(const std::string& prompt) {
  return show("app", prompt, std::nullopt, app_answers_);
}

std::optional<std::string> ScriptedPickers::show(std::string kind, const std::string& prompt,
                                                 const std::optional<std::string>& start,
                                                 std::deque<std::optional<std::string>>& script) {
  std::unique_lock lock(mutex_);
  // The call is recorded and announced before any hold, so wait_for_dialogs sees a dialog that is
  // still parked; its answer is taken only after release.
  calls_.push_back(Call{std::move(kind), prompt, start});
  changed_.notify_all();
  changed_.wait(lock, [&] { return !held_; });
  // An exhausted script answers with no choice.
  if (script.empty()) return std::nullopt;
  auto answer = std::move(script.front());
  script.pop_front();
  return answer;
}

void ScriptedPickers::answer_folder(std::optional<std::string> raw) {
  std::lock_guard lock(mutex_);
  folder_answers_.push_back(std::move(raw));
}

void ScriptedPickers::answer_app(std::optional<std::string> raw) {
  std::lock_guard lock(mutex_);
  app_answers_.push_back(std::move(raw));
}

void ScriptedPickers::hold() {
  std::lock_guard lock(mutex_);
  // Only dialogs that start while held will wait. release wakes every waiter.
  held_ = true;
}

void ScriptedPickers::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  changed_.notify_all();
}

void ScriptedPickers::wait_for_dialogs(size_t count) {
  std::unique_lock lock(mutex_);
  // The count covers every dialog since construction, not just new ones, so it must include
  // earlier calls.
  changed_.wait(lock, [&] { return calls_.size() >= count; });
}

std::vector<ScriptedPickers::Call> ScriptedPickers::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool RecordingFileManager::reveal(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  revealed_.push_back(path);
  return !fails;
}

std::vector<std::filesystem::path> RecordingFileManager::revealed() const {
  std::lock_guard lock(mutex_);
  return revealed_;
}

std::chrono::steady_clock::time_point FakeClock::now() const {
  std::lock_guard lock(mutex_);
  return now_;
}

std::chrono::system_clock::time_point FakeClock::wall_now() const {
  std::lock_guard lock(mutex_);
  return wall_;
}

void FakeClock::advance(std::chrono::nanoseconds step) {
  std::lock_guard lock(mutex_);
  now_ += step;
  // Both clocks move by the same step, with the wall clock's step cast to its own resolution.
  wall_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(step);
}

platform::SecretLoad MemorySecretStore::load(const platform::SecretItem& item) {
  std::lock_guard lock(mutex_);
  ++loads_;
  platform::SecretLoad loaded;
  // A planned load failure wins over any stored item and still counts as a load.
  if (load_failure_) {
    loaded.status = *load_failure_;
    loaded.message = "the test store fails";
    return loaded;
  }
  // Only the service and account together select the stored item.
  auto it = items_.find({item.service, item.account});
  if (it == items_.end()) {
    loaded.status = platform::SecretLoad::Status::kMissing;
    return loaded;
  }
  loaded.status = platform::SecretLoad::Status::kFound;
  loaded.data = it->second;
  return loaded;
}

Result<void> MemorySecretStore::save(const platform::SecretItem& item, std::string_view data) {
  std::lock_guard lock(mutex_);
  ++saves_;
  // A failing save is counted but stores nothing.
  if (save_fails_) return fail("io", "the test store fails");
  items_[{item.service, item.account}] = std::string(data);
  return {};
}

void MemorySecretStore::put(const platform::SecretItem& item, std::string data) {
  std::lock_guard lock(mutex_);
  // Seeds the store directly: it is not counted as a save and ignores fail_saves.
  items_[{item.service, item.account}] = std::move(data);
}

std::optional<std::string> MemorySecretStore::item(const platform::SecretItem& item) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find({item.service, item.account});
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void MemorySecretStore::fail_loads(platform::SecretLoad::Status status) {
  std::lock_guard lock(mutex_);
  load_failure_ = status;
}

void MemorySecretStore::fail_saves(bool fails) {
  std::lock_guard lock(mutex_);
  save_fails_ = fails;
}

int MemorySecretStore::loads() const {
  std::lock_guard lock(mutex_);
  return loads_;
}

int MemorySecretStore::saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

}  // namespace velumora::test
