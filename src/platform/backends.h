// Chooses the window shell and the pickers that go with it: GTK with a
// WebKit view and GTK's file chooser over its window when a display is
// there; the headless shell with zenity's choosers when there is none or
// VELUMORA_HEADLESS=1, and, with a message on the error stream, when the
// display cannot be opened. Call on the main thread, once.
#pragma once

#include <memory>

#include "platform/pickers.h"
#include "platform/shell.h"

namespace velumora::platform {

struct Backends {
  std::unique_ptr<Shell> shell;
  Pickers* pickers = nullptr;  // lives as long as the shell
};

Backends make_backends(const ShellIdentity& identity);

}  // namespace velumora::platform
