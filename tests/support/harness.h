// The program's shared state, built by the real start-up code with fakes at
// the platform seams, served by the real gate on a loopback port of its own.
// Tests drive it with a real HTTP client that carries the session cookie.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/folder_claim.h"
#include "lib/app.h"
#include "lib/app_state.h"
#include "lib/setup.h"
#include "lib/accept_loop.h"
#include "server/http_server.h"
#include "support/fakes.h"
#include "support/http_client.h"
#include "support/temp_dir.h"

namespace velumora::test {

// Server limits far longer than any test, so that a busy machine never
// ends a connection a test holds open on purpose (a body sent in part, a
// request waiting at the gate). Tests of the limits shorten the one they
// are about.
inline server::ServerLimits patient_server_limits() {
  server::ServerLimits limits;
  limits.idle_timeout = std::chrono::minutes(10);
  limits.head_timeout = std::chrono::minutes(10);
  limits.progress_timeout = std::chrono::minutes(10);
  limits.rate_window = std::chrono::minutes(10);
  limits.stall_window = std::chrono::minutes(10);
  limits.pressed_stall_window = std::chrono::minutes(10);
  return limits;
}

struct HarnessOptions {
  // Called with the data folder before start-up, to place files there.
  std::function<void(const std::filesystem::path& data_dir)> prepare;
  // The web application to serve; the embedded one when null.
  const web::AssetTable* assets = nullptr;
  // Called with the built state before the gate starts, to point the proxy
  // at a test upstream, for example.
  std::function<void(lib::AppState& state)> configure{};
  // The secret store the program uses; the harness's own when null.
  platform::SecretStore* secret_store = nullptr;
  // Base64 of the update verifying key: none by default, whatever the build
  // was configured with, so no test reaches a real site.
  std::string update_key_base64;
  // The update timer's sleeper; by default the timer stops before its first
  // check.
  update::Sleeper update_sleeper = [](std::chrono::seconds) { return false; };
  // Called with the machine's facts before start-up reads them.
  std::function<void(FakeMachine& machine)> machine = {};
  // The server's limits; tests of slow peers shorten its deadlines.
  server::ServerLimits limits = patient_server_limits();
  // Bytes of the program's memory budget; sized from the fake machine when
  // absent. Its waits run on the harness's clock.
  std::optional<uint64_t> memory_budget;
  // The run's claim on its data folder, as the window shell would give it
  // to start-up: null for a run that does not hold the folder.
  std::shared_ptr<FolderClaim> folder_claim = uncontested_folder_claim();
};

class Harness {
 public:
  explicit Harness(HarnessOptions options = {});
  ~Harness();
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  uint16_t port() const { return startup_.server->port(); }
  server::HttpServer& server() { return *startup_.server; }
  const std::string& token() const { return startup_.token; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  lib::AppState& state() { return *startup_.state; }
  lib::App& app() { return *app_; }
  FakeShell& shell() { return *shell_; }
  FakeClock& clock() { return clock_; }
  FakeRandom& random() { return random_; }
  RecordingOpener& opener() { return opener_; }
  ScriptedPickers& pickers() { return pickers_; }
  RecordingFileManager& file_manager() { return file_manager_; }
  RecordingLauncher& launcher() { return launcher_; }
  MemorySecretStore& secrets() { return secrets_; }
  FakeMachine& machine() { return machine_; }
  lib::RequestSlots& slots() { return *slots_; }

  // "vmd_{port}={token}".
  std::string session_cookie() const;
  // A request as the web view sends it: with the session cookie.
  HttpResult request(HttpRequest request);
  HttpResult get(std::string target, std::vector<std::string> headers = {});

 private:
  TempDir home_;
  std::filesystem::path data_dir_;
  FakeRandom random_;
  FakeMachine machine_;
  FakeClock clock_;
  RecordingOpener opener_;
  ScriptedPickers pickers_;
  RecordingFileManager file_manager_;
  RecordingLauncher launcher_;
  MemorySecretStore secrets_;
  std::unique_ptr<FakeShell> shell_;
  std::shared_ptr<lib::App> app_;
  lib::Startup startup_;
  std::shared_ptr<lib::RequestSlots> slots_;
  std::thread accept_;
};

}  // namespace velumora::test
