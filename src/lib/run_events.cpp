#include "lib/run_events.h"

namespace velumora::lib {

// Nothing holds a close back yet: the close guard comes with the busy
// state's routes.
bool on_close_requested(App&, std::string_view, platform::WindowEvent) { return false; }

bool handle_run_event(App&, const platform::RunEvent&) { return false; }

}  // namespace velumora::lib
