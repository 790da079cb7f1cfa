// What both window shells do the same way.
#pragma once

#include "base/result.h"
#include "platform/shell.h"
#include "platform/single_instance.h"

namespace velumora::platform {

// Claims the single-instance lock in the shell's data folder; notices of
// later launches are run on the shell's main thread with `handler`.
Result<SingleInstance::Outcome> claim_single_instance(Shell& shell, const Shell::SecondLaunchHandler& handler);

}  // namespace velumora::platform
