// Checks of the signed manifest and what the desktop routes ask of the
// update service. A check runs on a background thread, never on a request
// thread; every failure is recorded in the state ("offline" after a failed
// fetch), never returned: callers only ever read the state.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "platform/clock.h"
#include "update/state.h"

namespace velumora::update {

// One complete check: fetch the manifest, judge its "mac" entry, record the
// outcome. Without a key it does nothing; when another check from idle is
// running (phase "checking") it returns at once. Blocks for the fetch, at
// most the state's check deadline.
void check_for_update(UpdateState& state);

// Starts one detached thread running check_for_update when the key is
// present; returns at once. When the system refuses the thread no check
// runs and nothing is recorded.
void start_update_check(const std::shared_ptr<UpdateState>& state);

// The status object: "current", "error", "latest" (version, notesVi,
// notesEn, size, or null), "manual", "progress" (null but while
// downloading), "state". Read under the mutex.
Json update_status_json(UpdateState& state);

// The vendor's download page: site origin + kDownloadPagePath.
std::string download_page_url(const UpdateState& state);

enum class StartUpdateError {
  kNoUpdate,  // no entry held, or the phase offers nothing
  kOpen,      // the download page could not be opened
};
// "no_update", "open".
std::string_view start_update_error_text(StartUpdateError error);

// Opens the download page with `open` (true when the browser started) when
// the phase is "available" or "error" and an entry is held. The mutex is
// released before `open` runs.
using OpenLink = std::function<bool(std::string_view url)>;
Result<void, StartUpdateError> start_update(UpdateState& state, const OpenLink& open);

// update/apply starts at most one opener per this long, whether or not the
// last one has ended (xdg-open usually ends at once): a page that calls in
// a loop opens the download page once every 5 s at most.
inline constexpr std::chrono::seconds kApplyOpenWindow{5};

// update/apply's open of the download page: calls `open` (true when the
// opener started) unless an earlier call started one less than
// kApplyOpenWindow before `clock` now reads. True when the page was opened
// now or by that earlier start; false when `open` failed, which holds the
// next call back in no way. Calls are serialised, the start included, so
// that of a burst of calls only one starts an opener.
bool open_download_page(UpdateState& state, const platform::Clock& clock, const OpenLink& open);

}  // namespace velumora::update
