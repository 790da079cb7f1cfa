// Handlers the window shell calls on the main thread for window and
// run events.
#pragma once

#include <string_view>

#include "lib/app.h"
#include "platform/shell.h"

namespace velumora::lib {

// Window events: answers true to hold a close of the window "main" back.
bool on_close_requested(App& app, std::string_view label, platform::WindowEvent event);

// Run events: answers true to hold an exit back.
bool handle_run_event(App& app, const platform::RunEvent& event);

}  // namespace velumora::lib
