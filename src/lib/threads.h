// Entry points of the program's long-lived threads, and the one way
// start-up starts them.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "server/accept_loop.h"

namespace velumora::lib {

// The accept thread: runs the gate until the server's queue ends.
void server_thread_main(server::AcceptLoopState state);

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

}  // namespace velumora::lib
