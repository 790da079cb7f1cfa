#include "lib/threads.h"

namespace velumora::lib {

void server_thread_main(server::AcceptLoopState state) { server::accept_loop(std::move(state)); }

}  // namespace velumora::lib
