// The setup step: runs once on the main thread when the window shell is
// ready. Chooses the data folder, binds the loopback server, sizes the
// shared pool, makes the launch token, builds the shared AppState, starts
// the accept thread and finally opens the window "main" at the launch
// address. Its failure ends the application; the shell reports it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/folder_claim.h"
#include "base/result.h"
#include "desktop_api/install.h"
#include "lib/app.h"
#include "config/build_constants.h"
#include "lib/startup.h"
#include "platform/start_failure.h"
#include "update/timer.h"

namespace velumora::lib {

struct AppState;

struct SetupOptions {
  PortPlan ports;
  // Base64 of the update verifying key; tests put their own key here.
  std::string update_key_base64 = std::string(build::kUpdateKeyBase64);
  // How the update timer sleeps; tests stop it through their own.
  update::Sleeper update_sleeper = update::sleep_in_full;
  // Bytes of the program's memory budget; by default sized from the memory
  // the program may use (tests set a small one).
  std::optional<uint64_t> memory_budget;
  // This run's claim on its data folder (the window shell's), asked before
  // every write of a data file; null when the run does not hold the
  // folder. Such a run writes none of its data files and leaves the
  // folder's shared files (the export area, an earlier run's part files)
  // alone: another run may be using them.
  std::shared_ptr<FolderClaim> folder_claim;
};

// What start-up has built before it starts the gate and opens the window.
struct Startup {
  std::shared_ptr<server::HttpServer> server;
  std::string token;
  std::shared_ptr<AppState> state;  // registered with the app already
};

// The setup step: prepare_startup, then the accept thread, then the window
// (kWindow when it cannot be made, with the shell's reason).
Result<void, platform::StartFailure> run_setup(bool setup_window, desktop_api::RunMode mode,
                                               const std::shared_ptr<App>& app, const SetupOptions& options = {});

// Everything of the setup step up to and including the registration of the
// shared state: folder, port, pool, token, state. Fails with kDataFolder
// (the shell cannot resolve the data folder), kPort (bind_by_plan) or
// kRandom (no random bytes for the token; the server is closed again).
Result<Startup, platform::StartFailure> prepare_startup(bool setup_window, desktop_api::RunMode mode,
                                                        const std::shared_ptr<App>& app,
                                                        const SetupOptions& options = {});

}  // namespace velumora::lib
