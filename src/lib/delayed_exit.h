// The exit that the route "quit" asks for: the application exits with code
// 0 150 ms later, from a thread of its own, so that the route's reply is
// sent first.
#pragma once

#include <chrono>
#include <memory>

#include "lib/app.h"

namespace velumora::lib {

inline constexpr std::chrono::milliseconds kExitDelay{150};

// Starts the exit thread and returns at once. Any thread.
void request_app_exit(const std::weak_ptr<App>& app);

}  // namespace velumora::lib
