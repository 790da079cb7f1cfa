// What both window shells do the same way.
#pragma once

#include <memory>
#include <optional>

#include "base/result.h"
#include "platform/shell.h"
#include "platform/single_instance.h"

namespace velumora::platform {

// Claims the single-instance lock in the shell's data folder; notices of
// later launches are run on the shell's main thread with `handler`.
Result<SingleInstance::Outcome> claim_single_instance(Shell& shell, const Shell::SecondLaunchHandler& handler);

// The first steps of run(): the single-instance rule (when a handler is
// registered; `held` keeps the claim), then the setup step, told whether
// the data folder is held (not when the rule could not be checked). Answers the exit
// code when run() must end at once: 0 for a launch that notified the running
// instance (said on the error stream with `notices`), 1 after a failure,
// reported with the shell's report_start_failure.
std::optional<int> start_run(Shell& shell, const Shell::SecondLaunchHandler& handler, const Shell::SetupHook& setup,
                             const StartNotices& notices, std::unique_ptr<SingleInstance>& held);

}  // namespace velumora::platform
