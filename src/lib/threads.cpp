/*
 * Entry functions for the long-lived threads; each hands its arguments to the routine it runs,
 * moving the accept-loop state and sharing the API and update state.
 */
#include "lib/threads.h"

#include "desktop_api/api_state.h"
#include "files/part_files.h"

namespace velumora::lib {

void server_thread_main(AcceptLoopState state) { accept_loop(std::move(state)); }

void cleanup_thread_main(std::shared_ptr<desktop_api::ApiState> api) {
  files::remove_leftover_parts(api->part_files);
}

void update_timer_thread_main(std::shared_ptr<update::UpdateState> state, update::Sleeper sleep) {
  update::update_timer_thread(state, sleep);
}

}  // namespace velumora::lib
