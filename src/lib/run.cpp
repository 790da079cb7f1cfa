/*
 * Starts the program on the main thread. It clears environment variables, then builds the
 * AppContext on a separate pthread with a large stack and waits for it. From the context's
 * identity it makes the platform backends, and joins them with the system services into a shared
 * App. It then installs notices, the menu, single-instance, window-state and window-event handlers
 * on the shell. Last, it hands the main thread to shell->run, whose setup callback calls
 * run_setup, and ends the process with the shell's exit code.
 */
#include "lib/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "lib/app.h"
#include "lib/context.h"
#include "lib/env_cleanup.h"
#include "lib/run_events.h"
#include "lib/setup.h"
#include "lib/start_notices.h"
#include "lib/app_menu.h"
#include "lib/main_window.h"
#include "platform/backends.h"
#include "web/asset_table.h"

namespace velumora::lib {
namespace {

// 8 * 1024 * 1024 = 8388608 bytes.
constexpr size_t kContextStack = 8 * 1024 * 1024;

// Carries the input and the result between threads. The optional stays empty if generate_context
// throws.
struct ContextJob {
  const web::AssetTable* assets = nullptr;
  std::optional<AppContext> context;
};

void* context_thread_main(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // An exception must not escape the thread function, or the process would terminate, so it is
  // caught here.
  try {
    job->context = generate_context(*job->assets);
  } catch (...) {
    // Leaves no context: run() reports it.
  }
  return nullptr;
}

// Builds the application context on its own thread with a large stack.
AppContext build_context() {
  // The job lives in this frame, and the join below waits for the thread before the job is read.
  ContextJob job{&web::embedded_assets(), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, context_thread_main, &job);
  // The attribute object can go right after creation: the thread has already been made with its
  // stack size.
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    // _Exit skips destructors and atexit handlers.
    std::_Exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fputs("the generated application context failed during its creation\n", stderr);
    std::_Exit(101);
  }
  return std::move(*job.context);
}

}  // namespace

void run() {
  remove_webview2_variables();
  AppContext context = build_context();
  // The shell sets the window system up on this (main) thread and takes
  // SIGINT and SIGTERM over before start-up goes on.
  platform::Backends backends = platform::make_backends(platform::ShellIdentity{
      context.config.identifier, context.config.product_name, context.window_icon});
  std::unique_ptr<platform::Shell> shell = std::move(backends.shell);

  // shell.get() points into the local unique_ptr, which lives until _Exit because this function
  // never returns.
  auto app = std::make_shared<App>(
      Services{shell.get(), &platform::system_random(), &platform::system_machine(), &platform::system_clock(),
               &platform::system_opener(), backends.pickers, &platform::system_file_manager(),
               &platform::system_secret_store(), &platform::system_app_launcher()},
      std::move(context));

  shell->set_start_notices(start_notices(*app));
  auto menu = build_app_menu(*app);
  if (!menu) {
    shell->report_start_failure(platform::StartFailure{platform::StartFailure::Step::kMenu, "", menu.error().message});
    std::_Exit(1);
  }
  // Each handler captures the shared App, keeping it alive as long as the shell holds the handler.
  shell->set_menu(std::move(*menu), [app](std::string_view id) { on_menu_event(*app, id); });
  shell->set_single_instance([app](const std::vector<std::string>& args, const std::string& working_dir) {
    focus_main_window(*app, args, working_dir);
  });
  shell->set_window_state_store(platform::kStateSize | platform::kStatePosition | platform::kStateMaximized,
                                std::string(kWindowStateFile));
  shell->set_window_event_handler(
      [app](std::string_view label, platform::WindowEvent event) { return on_close_requested(*app, label, event); });

  const int code = shell->run(
      [app](std::shared_ptr<FolderClaim> folder_claim) {
        SetupOptions options;
        options.folder_claim = std::move(folder_claim);
        // The folder claim comes from the shell, and setup runs as the main window (false) in app
        // mode.
        return run_setup(false, desktop_api::RunMode::kApp, app, options);
      },
      [app](const platform::RunEvent& event) { return handle_run_event(*app, event); });
  // Detached threads may still run: end without static destructors.
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace velumora::lib
