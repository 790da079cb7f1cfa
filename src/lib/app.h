// The application handle: the window shell, the platform services the
// program runs on and the application context, plus the shell's managed-state registry that holds the
// one AppState once start-up has built it. Shared by counted reference with
// every callback that needs the shell; safe to use from any thread.
#pragma once

#include <memory>
#include <mutex>

#include "lib/context.h"
#include "platform/app_launcher.h"
#include "platform/clock.h"
#include "platform/file_manager.h"
#include "platform/machine.h"
#include "platform/opener.h"
#include "platform/pickers.h"
#include "platform/random.h"
#include "platform/secret_store.h"
#include "platform/shell.h"

namespace velumora::lib {

struct AppState;

// Platform services; main() passes the system's, tests pass fakes.
struct Services {
  platform::Shell* shell = nullptr;
  platform::RandomSource* random = nullptr;
  const platform::Machine* machine = nullptr;
  const platform::Clock* clock = nullptr;
  platform::Opener* opener = nullptr;
  platform::Pickers* pickers = nullptr;
  platform::FileManager* file_manager = nullptr;
  platform::SecretStore* secret_store = nullptr;
  platform::AppLauncher* launcher = nullptr;
};

class App {
 public:
  App(Services services, AppContext context) : services_(services), context_(std::move(context)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  platform::Shell& shell() const { return *services_.shell; }
  platform::RandomSource& random() const { return *services_.random; }
  const platform::Machine& machine() const { return *services_.machine; }
  const platform::Clock& clock() const { return *services_.clock; }
  platform::Opener& opener() const { return *services_.opener; }
  platform::Pickers& pickers() const { return *services_.pickers; }
  platform::FileManager& file_manager() const { return *services_.file_manager; }
  platform::SecretStore& secret_store() const { return *services_.secret_store; }
  platform::AppLauncher& launcher() const { return *services_.launcher; }
  const AppContext& context() const { return context_; }

  // Registers the shared state; when one is registered already, that one
  // stays and false is answered.
  bool manage(std::shared_ptr<AppState> state);
  // The registered state, or null before start-up has finished.
  std::shared_ptr<AppState> try_app_state() const;

 private:
  Services services_;
  AppContext context_;
  mutable std::mutex mutex_;
  std::shared_ptr<AppState> state_;
};

}  // namespace velumora::lib
