#include "platform/backends.h"

#include "platform/headless_shell.h"

namespace velumora::platform {

// Only the headless shell exists so far.
std::unique_ptr<Shell> make_shell() { return std::make_unique<HeadlessShell>(); }

}  // namespace velumora::platform
