#include "lib/threads.h"

#include "desktop_api/api_state.h"
#include "desktop_api/part_files.h"

namespace velumora::lib {

void server_thread_main(AcceptLoopState state) { accept_loop(std::move(state)); }

void cleanup_thread_main(std::shared_ptr<ApiState> api) {
  desktop_api::remove_leftover_parts(api->part_files, api->parts_file);
}

}  // namespace velumora::lib
