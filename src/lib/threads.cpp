#include "lib/threads.h"

#include "desktop_api/part_files.h"
#include "lib/app_state.h"

namespace velumora::lib {

void server_thread_main(server::AcceptLoopState state) { server::accept_loop(std::move(state)); }

void cleanup_thread_main(std::shared_ptr<ApiState> api) {
  desktop_api::remove_leftover_parts(api->part_files, api->parts_file);
}

void update_timer_thread_main(std::shared_ptr<update::UpdateState> state, update::Sleeper sleep) {
  update::update_timer_thread(state, sleep);
}

}  // namespace velumora::lib
