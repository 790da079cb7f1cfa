/*
 * Picks the shell at start-up from the environment: GTK with its own pickers when a display is
 * named and opens, otherwise headless with zenity pickers.
 */
#include "platform/backends.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "platform/gtk_shell.h"
#include "platform/headless_shell.h"

namespace velumora::platform {
namespace {

bool is_set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && value[0] != '\0';
}

bool wants_desktop_shell() {
  const char* headless = std::getenv("VELUMORA_HEADLESS");
  // Only the exact value "1" forces headless; an empty DISPLAY counts as unset.
  if (headless != nullptr && std::string_view(headless) == "1") return false;
  return is_set("DISPLAY") || is_set("WAYLAND_DISPLAY");
}

}  // namespace

Backends make_backends(const ShellIdentity& identity) {
  if (wants_desktop_shell()) {
    if (auto shell = GtkShell::create(identity)) {
      // The pickers' address stays valid after the move, because moving the unique_ptr does not
      // move the shell.
      Pickers& pickers = shell->pickers();
      return Backends{std::move(shell), &pickers};
    }
    std::fputs("velumora: the display cannot be opened; running headless\n", stderr);
  }
  return Backends{std::make_unique<HeadlessShell>(identity.identifier), &zenity_pickers()};
}

}  // namespace velumora::platform
