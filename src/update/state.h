// The update service's state: the key that verifies manifests, where the
// manifest lives, the agent that fetches it, and what the last check found.
// One object, built at start-up and held by counted reference by the
// desktop services, the update timer and every check thread. The fields
// above `mutex` are fixed once the state is shared (the agent slot fills
// itself once); those below it are read and written under `mutex`, which
// is never held across a fetch, a parse, a signature check or the opener.
// Without a key the service never checks.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "agent/http_agent.h"
#include "update/ed25519.h"
#include "update/manifest.h"

namespace velumora::update {

// The status vocabulary the web application knows. Values never change:
// they are shared with the page. This program only ever enters idle,
// checking and available; the others exist for the page's sake.
enum class UpdatePhase : uint8_t {
  kIdle = 0,
  kChecking = 1,
  kAvailable = 2,
  kDownloading = 3,
  kReady = 4,
  kError = 5,
};

// "idle", "checking", "available", "downloading", "ready", "error".
std::string_view phase_text(UpdatePhase phase);

// The manifest's path on the vendor's site; with the 20-byte origin the
// address is 49 bytes.
inline constexpr std::string_view kManifestPath = "/ban-cai/velumora-latest.json";
// The download page, opened by update/start and update/apply.
inline constexpr std::string_view kDownloadPagePath = "/tai-xuong/#mac";

// Most of a manifest body that is read; the rest is never read.
inline constexpr size_t kMaxManifestBytes = 262144;
// A check that has not finished by then counts as a failed fetch, so that a
// server dripping bytes cannot hold the phase at "checking" for ever.
inline constexpr std::chrono::seconds kCheckDeadline{120};

struct UpdateState {
  UpdateState();
  ~UpdateState();
  UpdateState(const UpdateState&) = delete;
  UpdateState& operator=(const UpdateState&) = delete;

  std::optional<VerifyingKey> key;  // absent: no check ever runs
  std::string site_origin;          // HTTPS origin of the vendor's site, no trailing "/"
  std::string manifest_url;         // site_origin + kManifestPath
  std::chrono::milliseconds check_deadline = kCheckDeadline;
  // Built by the first check with the update profile, then reused.
  agent::AgentSlot http_agent{agent::update_agent_timeouts};

  std::mutex mutex;
  std::optional<Entry> latest;       // the last accepted entry
  std::optional<std::string> error;  // "offline" after a failed fetch
  uint64_t progress_done = 0;        // nothing here downloads: stays 0
  UpdatePhase phase = UpdatePhase::kIdle;

  // update/apply's last start of an opener (open_download_page); none yet
  // when empty. Its own mutex, never held together with `mutex`.
  std::mutex apply_mutex;
  std::optional<std::chrono::steady_clock::time_point> apply_started;
};

// The state as start-up builds it: the key from its base64 text (absent
// when the text does not decode to a valid Ed25519 public key), the site
// origin and the manifest address on it, the idle status.
std::shared_ptr<UpdateState> make_update_state(std::string_view key_base64, std::string_view site_origin);

// The key from base64 text: present when it decodes to exactly 32 bytes
// that are a valid Ed25519 public key (update/ed25519.h).
std::optional<VerifyingKey> verifying_key_of(std::string_view key_base64);

}  // namespace velumora::update
