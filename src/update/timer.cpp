#include "update/timer.h"

#include <thread>

#include "update/checker.h"

namespace velumora::update {

bool sleep_in_full(std::chrono::seconds duration) {
  // The standard library's sleep resumes after EINTR for the time left.
  std::this_thread::sleep_for(duration);
  return true;
}

void update_timer_thread(const std::shared_ptr<UpdateState>& state, const Sleeper& sleep) {
  if (!sleep(kFirstCheckDelay)) return;
  do {
    check_for_update(*state);
  } while (sleep(kCheckInterval));
}

}  // namespace velumora::update
