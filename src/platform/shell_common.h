// What both window shells do the same way.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "platform/shell.h"
#include "platform/single_instance.h"
#include "platform/start_failure.h"

namespace velumora::platform {

// Claims the single-instance lock in the shell's data folder for a process
// that has a window or not (`windowing`); notices of later launches are run
// on the shell's main thread with `handler`. kDataFolder when the shell
// cannot resolve the folder.
Result<SingleInstance::Outcome, StartFailure> claim_single_instance(Shell& shell, Windowing windowing,
                                                                    const Shell::SecondLaunchHandler& handler);

// The first steps of run(): the single-instance rule (when a handler is
// registered; `held` keeps the listening socket), then the setup step,
// given the claim on the data folder (null when the rule could not be
// checked: said on the error stream and in shell.log with `notices`).
// Answers the exit code when run() must end at once: 0 for a launch that
// notified the running instance (said on the error stream with `notices`,
// by whether that one has a window), 1 after a failure, reported with the
// shell's report_start_failure.
std::optional<int> start_run(Shell& shell, Windowing windowing, const Shell::SecondLaunchHandler& handler,
                             const Shell::SetupHook& setup, const StartNotices& notices,
                             std::unique_ptr<SingleInstance>& held);

// What a failed start says under its heading: the notices' description,
// or, without one, the subject and the detail as they are.
std::string start_failure_text(const StartNotices& notices, const StartFailure& failure);

// What a start without the single-instance check says: the notices'
// description, or, without one, the subject and the detail as they are.
std::string unchecked_start_text(const StartNotices& notices, const UncheckedStart& unchecked);

}  // namespace velumora::platform
