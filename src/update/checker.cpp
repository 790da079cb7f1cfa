/*
 * Checks for a newer release by fetching the signed manifest, judging its entry and recording the
 * outcome in the shared UpdateState, then reports that state as JSON and opens the download page.
 * Phase, latest entry and error are read and written under state.mutex. The fetch and the judging
 * run without it. open_download_page uses apply_mutex instead.
 */
#include "update/checker.h"

#include <system_error>
#include <thread>

#include "update/fetch.h"
#include "update/version.h"

namespace velumora::update {
namespace {

constexpr std::string_view kOffline = "offline";
constexpr std::string_view kNet = "net";

// The accepted entry, or none when the manifest is rejected. Runs without
// the mutex.
std::optional<Entry> accepted_entry(const UpdateState& state, std::string_view manifest) {
  // A parse failure or any fault from judge_entry (key, running version, site origin) rejects the
  // whole manifest.
  auto entry = parse_manifest_entry(manifest);
  if (!entry) return std::nullopt;
  if (judge_entry(*entry, *state.key, kRunningVersion, state.site_origin) != EntryFault::kNone) return std::nullopt;
  return entry;
}

// A check result never overwrites these phases, since a download is underway or finished.
bool holds_back_results(UpdatePhase phase) {
  return phase == UpdatePhase::kDownloading || phase == UpdatePhase::kReady;
}

// Under the mutex: what a failed fetch leaves.
void record_failed_fetch(UpdateState& state) {
  // A failed fetch keeps an already known entry offered and only adds the "offline" error.
  state.phase = state.latest ? UpdatePhase::kAvailable : UpdatePhase::kIdle;
  state.error = std::string(kOffline);
}

// Under the mutex: what a manifest that was read leaves.
void record_manifest(UpdateState& state, std::optional<Entry> entry) {
  state.error.reset();
  if (!entry) {
    state.phase = UpdatePhase::kIdle;
    state.latest.reset();
    return;
  }
  // After an error with a known entry, the same version again keeps kError and reports "net". A
  // different version returns to kAvailable.
  if (state.phase == UpdatePhase::kError && state.latest) {
    const bool same_version = state.latest->version == entry->version;
    state.latest = std::move(entry);
    if (same_version) {
      state.error = std::string(kNet);
    } else {
      state.phase = UpdatePhase::kAvailable;
    }
    return;
  }
  state.phase = UpdatePhase::kAvailable;
  state.latest = std::move(entry);
}

}  // namespace

void check_for_update(UpdateState& state) {
  // Without a verifying key nothing can be accepted, so no check runs.
  if (!state.key) return;
  {
    std::lock_guard lock(state.mutex);
    // A second concurrent check returns here. Only kIdle turns into kChecking, so an offered entry
    // or error stays visible during the fetch.
    if (holds_back_results(state.phase) || state.phase == UpdatePhase::kChecking) return;
    if (state.phase == UpdatePhase::kIdle) state.phase = UpdatePhase::kChecking;
  }

  // Unlocked so status requests are not held up by the network.
  const std::optional<std::string> manifest = fetch_manifest_text(state);
  std::optional<Entry> entry;
  if (manifest) entry = accepted_entry(state, *manifest);

  std::lock_guard lock(state.mutex);
  // The phase may have changed while fetching, so the result is re-judged against the current
  // phase.
  if (state.phase == UpdatePhase::kChecking) state.phase = UpdatePhase::kIdle;
  if (holds_back_results(state.phase)) return;
  if (!manifest) {
    record_failed_fetch(state);
  } else {
    record_manifest(state, std::move(entry));
  }
}

void start_update_check(const std::shared_ptr<UpdateState>& state) {
  if (!state->key) return;
  try {
    std::thread([state] { check_for_update(*state); }).detach();
  } catch (const std::system_error&) {
    // No thread, no check: the route still answers with the state as it is.
  }
}

Json update_status_json(UpdateState& state) {
  std::lock_guard lock(state.mutex);
  Json latest = nullptr;
  Json progress = nullptr;
  if (state.latest) {
    latest = Json{{"version", state.latest->version},
                  {"notesVi", string_list_json(state.latest->notes_vi)},
                  {"notesEn", string_list_json(state.latest->notes_en)},
                  {"size", state.latest->size}};
  }
  if (state.phase == UpdatePhase::kDownloading) {
    // Total is 0 when there is no latest entry.
    progress = Json{{"done", state.progress_done}, {"total", state.latest ? state.latest->size : uint64_t{0}}};
  }
  return Json{{"state", phase_text(state.phase)},
              {"current", kRunningVersion},
              {"manual", true},
              {"latest", std::move(latest)},
              {"progress", std::move(progress)},
              {"error", state.error ? Json(*state.error) : Json(nullptr)}};
}

std::string download_page_url(const UpdateState& state) {
  return state.site_origin + std::string(kDownloadPagePath);
}

std::string_view start_update_error_text(StartUpdateError error) {
  switch (error) {
    case StartUpdateError::kNoUpdate:
      return "no_update";
    case StartUpdateError::kOpen:
      return "open";
  }
  // Reached only for a value outside the enumerators.
  return "no_update";
}

Result<void, StartUpdateError> start_update(UpdateState& state, const OpenLink& open) {
  {
    std::lock_guard lock(state.mutex);
    // An update is offered only in kAvailable or kError with a known entry.
    const bool offers = state.phase == UpdatePhase::kAvailable || state.phase == UpdatePhase::kError;
    if (!offers || !state.latest) return StartUpdateError::kNoUpdate;
  }
  if (!open(download_page_url(state))) return StartUpdateError::kOpen;
  return {};
}

bool open_download_page(UpdateState& state, const platform::Clock& clock, const OpenLink& open) {
  std::lock_guard lock(state.apply_mutex);
  const auto now = clock.now();
  // Calls within kApplyOpenWindow of a successful open report success without opening again.
  // apply_started is set only after open succeeds, so a failed open can be retried at once.
  if (state.apply_started && now - *state.apply_started < kApplyOpenWindow) return true;
  if (!open(download_page_url(state))) return false;
  state.apply_started = now;
  return true;
}

}  // namespace velumora::update
