// Short-lived threads with a stack of a chosen size: the server's
// connection threads and the gate's request threads, made and ended by the
// hundred. glibc keeps up to 40 MiB of freed stacks for reuse, which holds
// only five default 8 MiB stacks; beyond that each thread maps and unmaps
// its stack, and each unmap interrupts every processor running the program.
// Callable from any thread.
#pragma once

#include <cstddef>
#include <functional>

namespace velumora {

// Starts a detached thread that runs `body` on a stack of `stack_bytes`.
// False, with `body` dropped unrun, when the system gives no thread.
bool start_detached_thread(size_t stack_bytes, std::function<void()> body);

}  // namespace velumora
