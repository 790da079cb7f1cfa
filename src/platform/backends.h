// Chooses the window shell: GTK with a WebKit view when a display is there,
// the headless shell when there is none or VELUMORA_HEADLESS=1. Call on the
// main thread before any other thread starts.
#pragma once

#include <memory>

#include "platform/shell.h"

namespace velumora::platform {

std::unique_ptr<Shell> make_shell();

}  // namespace velumora::platform
