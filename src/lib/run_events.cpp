#include "lib/run_events.h"

#include "files/part_files.h"
#include "lib/app_state.h"
#include "lib/close_guard.h"

namespace velumora::lib {

bool on_close_requested(App& app, std::string_view label, platform::WindowEvent event) {
  if (event != platform::WindowEvent::kCloseRequested || label != "main") return false;
  return should_block_close(app);
}

bool handle_run_event(App& app, const platform::RunEvent& event) {
  switch (event.kind) {
    case platform::RunEvent::Kind::kExitRequested:
      // An explicit exit (with a code) always proceeds.
      return !event.exit_code && should_block_close(app);
    case platform::RunEvent::Kind::kExit:
      // The part files of unfinished writes go with the program.
      if (auto state = app.try_app_state()) {
        files::delete_registered_part_files(state->api.part_files);
      }
      return false;
  }
  return false;
}

}  // namespace velumora::lib
