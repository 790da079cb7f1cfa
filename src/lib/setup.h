// The setup step: runs once on the main thread when the window shell is
// ready. Chooses the data folder, binds the loopback server, sizes the
// shared pool, makes the launch token, builds the shared AppState, starts
// the accept thread and finally opens the window "main" at the launch
// address. Its error text ends the application.
#pragma once

#include <memory>

#include "base/result.h"
#include "desktop_api/install.h"
#include "lib/app.h"
#include "lib/startup.h"

namespace velumora::lib {

struct AppState;

struct SetupOptions {
  PortPlan ports;
};

// What start-up has built before it starts the gate and opens the window.
struct Startup {
  std::shared_ptr<server::HttpServer> server;
  std::string token;
  std::shared_ptr<AppState> state;  // registered with the app already
};

// The setup step: prepare_startup, then the accept thread, then the window.
Result<void> run_setup(bool setup_window, desktop_api::RunMode mode, const std::shared_ptr<App>& app,
                       const SetupOptions& options = {});

// Everything of the setup step up to and including the registration of the
// shared state: folder, port, pool, token, state.
Result<Startup> prepare_startup(bool setup_window, desktop_api::RunMode mode, const std::shared_ptr<App>& app,
                                const SetupOptions& options = {});

}  // namespace velumora::lib
