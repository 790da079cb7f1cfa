// The update timer: the body of the thread that start-up starts when the
// verifying key is present. First check 8 s after start, then one every
// six hours, until the process ends.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "update/state.h"

namespace velumora::update {

inline constexpr std::chrono::seconds kFirstCheckDelay{8};
inline constexpr std::chrono::seconds kCheckInterval{21600};

// Sleeps for the whole duration (a sleep cut short by a signal goes on for
// the rest). Returns whether the timer goes on: the program's sleeper always
// says true; tests stop the loop with false.
using Sleeper = std::function<bool(std::chrono::seconds)>;

// The program's sleeper.
bool sleep_in_full(std::chrono::seconds duration);

// Sleep 8 s, then check and sleep 21,600 s for ever (until `sleep` says
// false).
void update_timer_thread(const std::shared_ptr<UpdateState>& state, const Sleeper& sleep);

}  // namespace velumora::update
