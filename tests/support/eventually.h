// Waiting for something another thread or process does: on the event
// itself, checked every millisecond, never for a fixed time. The give-up
// only ends a failing test; it is long enough for a busy machine.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace velumora::test {

inline constexpr std::chrono::milliseconds kGiveUp{60000};

// True once `done` holds; false when `give_up` passed first.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds give_up = kGiveUp) {
  const auto deadline = std::chrono::steady_clock::now() + give_up;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace velumora::test
