/*
 * Gives each phase its word for the page and builds the shared update state at start-up: it
 * decodes the base64 key and derives the manifest address from the site origin.
 */
#include "update/state.h"

#include "update/base64.h"

namespace velumora::update {

std::string_view phase_text(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::kIdle:
      return "idle";
    case UpdatePhase::kChecking:
      return "checking";
    case UpdatePhase::kAvailable:
      return "available";
    case UpdatePhase::kDownloading:
      return "downloading";
    case UpdatePhase::kReady:
      return "ready";
    case UpdatePhase::kError:
      return "error";
  }
  // Reached only for a value outside the six enumerators; it reads as idle.
  return "idle";
}

UpdateState::UpdateState() = default;
UpdateState::~UpdateState() = default;

std::optional<VerifyingKey> verifying_key_of(std::string_view key_base64) {
  const auto bytes = base64_decode(key_base64);
  if (!bytes) return std::nullopt;
  // parse_verifying_key refuses any length but 32, so base64 of another length gives no key.
  return parse_verifying_key(*bytes);
}

std::shared_ptr<UpdateState> make_update_state(std::string_view key_base64, std::string_view site_origin) {
  auto state = std::make_shared<UpdateState>();
  // A key that does not decode leaves `key` empty; the origin and the manifest address are still
  // filled in.
  state->key = verifying_key_of(key_base64);
  state->site_origin = std::string(site_origin);
  // No slash is added here: the origin has none at its end and kManifestPath starts with one.
  state->manifest_url = state->site_origin + std::string(kManifestPath);
  return state;
}

}  // namespace velumora::update
