#include "lib/delayed_exit.h"

#include <system_error>
#include <thread>

namespace velumora::lib {
namespace {

void delayed_exit(const std::weak_ptr<App>& handle) {
  std::this_thread::sleep_for(kExitDelay);  // resumes after signals for the time left
  if (auto app = handle.lock()) app->shell().exit(0);
}

}  // namespace

void request_app_exit(const std::weak_ptr<App>& app) {
  try {
    std::thread(delayed_exit, app).detach();
  } catch (const std::system_error&) {
    // No thread for the delay: ask at once rather than never.
    if (auto handle = app.lock()) handle->shell().exit(0);
  }
}

}  // namespace velumora::lib
