/*
 * Implements Clock by forwarding to the standard steady and system clocks. system_clock hands out
 * one function-local static instance, built on first use.
 */
#include "platform/clock.h"

namespace velumora::platform {
namespace {

class SystemClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  std::chrono::system_clock::time_point wall_now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace

Clock& system_clock() {
  static SystemClock clock;
  return clock;
}

}  // namespace velumora::platform
