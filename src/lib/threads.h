// Entry points of the program's long-lived threads, and the one way
// start-up starts them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "lib/accept_loop.h"
#include "update/timer.h"

namespace velumora::desktop_api {
struct ApiState;
}

namespace velumora::lib {

// The accept thread: runs the gate until the server's queue ends.
void server_thread_main(AcceptLoopState state);

// The clean-up thread: deletes the part files an earlier run left (listed
// in the part-file set at start-up), then ends.
void cleanup_thread_main(std::shared_ptr<desktop_api::ApiState> api);

// The update timer: checks 8 s after start and every six hours after, for
// the life of the process.
void update_timer_thread_main(std::shared_ptr<update::UpdateState> state, update::Sleeper sleep);

// Starts a detached thread; start-up cannot go on without its threads, so a
// failure ends the process at once.
template <class F, class... Args>
void spawn_or_die(F&& f, Args&&... args) {
  try {
    std::thread(std::forward<F>(f), std::forward<Args>(args)...).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::fflush(nullptr);
    std::_Exit(101);
  }
}

// Runs `f`, which starts threads of its own (the pool's workers); start-up
// cannot go on without them, so a failure to start one ends the process at
// once, as spawn_or_die does.
template <class F>
decltype(auto) call_or_die(F&& f) {
  try {
    return std::forward<F>(f)();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::fflush(nullptr);
    std::_Exit(101);
  }
}

}  // namespace velumora::lib
