// What the web application reports about exports, and the close guard's
// memory of the first close it held back. Shared by request threads and
// the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>

namespace velumora::desktop_api {

struct BusyState {
  std::atomic<bool> exporting{false};  // reported by the page
  std::atomic<bool> closing{false};    // set once an exit was let through; never cleared
  std::mutex mutex;
  std::optional<std::chrono::steady_clock::time_point> first_held;  // under `mutex`
};

// Stores the page's report; every report, true or false, restarts the close
// guard's grace period.
void set_exporting(BusyState& busy, bool exporting);

}  // namespace velumora::desktop_api
