#include "lib/run_events.h"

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
      return false;
  }
  return false;
}

}  // namespace velumora::lib
