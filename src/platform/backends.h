// Chooses the window shell: GTK with a WebKit view when a display is there,
// the headless shell when there is none or VELUMORA_HEADLESS=1, and, with a
// message on the error stream, when the display cannot be opened. Call on
// the main thread, once.
#pragma once

#include <memory>

#include "platform/shell.h"

namespace velumora::platform {

std::unique_ptr<Shell> make_shell(const ShellIdentity& identity);

}  // namespace velumora::platform
