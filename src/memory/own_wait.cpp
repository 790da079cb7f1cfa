/*
 * Tracks, in two thread-local values, which observer the thread has installed and how deeply its
 * own waits are nested.
 */
#include "memory/own_wait.h"

namespace velumora::memory {
namespace {

thread_local OwnWaitObserver* observer_of_thread = nullptr;
thread_local int own_waits = 0;

}  // namespace

ObserveOwnWaits::ObserveOwnWaits(OwnWaitObserver& observer) : previous_(observer_of_thread) {
  observer_of_thread = &observer;
}

ObserveOwnWaits::~ObserveOwnWaits() { observer_of_thread = previous_; }

// Only the outermost wait takes the observer, so nested waits call neither hook.
OwnWait::OwnWait() : told_(own_waits == 0 ? observer_of_thread : nullptr) {
  ++own_waits;
  if (told_ != nullptr) told_->own_wait_began();
}

OwnWait::~OwnWait() {
  if (told_ != nullptr) told_->own_wait_ended();
  --own_waits;
}

bool is_waiting_on_own_resources() { return own_waits > 0; }

bool own_wait_abandoned() { return observer_of_thread != nullptr && observer_of_thread->wait_abandoned(); }

}  // namespace velumora::memory
