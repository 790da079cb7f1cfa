#include "lib/threads.h"

#include "files/part_files.h"
#include "lib/app_state.h"

namespace velumora::lib {

void server_thread_main(server::AcceptLoopState state) { server::accept_loop(std::move(state)); }

void cleanup_thread_main(std::shared_ptr<ApiState> api) {
  files::remove_leftover_parts(api->part_files);
}

}  // namespace velumora::lib
