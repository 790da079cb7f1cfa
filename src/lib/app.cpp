/*
 * Holds the one AppState under a mutex: the first manage wins, and try_app_state answers null
 * until then.
 */
#include "lib/app.h"

namespace velumora::lib {

bool App::manage(std::shared_ptr<AppState> state) {
  std::lock_guard lock(mutex_);
  if (state_) return false;
  state_ = std::move(state);
  return true;
}

std::shared_ptr<AppState> App::try_app_state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

}  // namespace velumora::lib
