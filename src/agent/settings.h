// Settings of an outbound HTTP agent and the two owners' profiles.
//
// An agent is built from `AgentSettings` as they stand after its owner's
// profile has been applied to the defaults below. Plain values; no locks.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "config/app_identity.h"

namespace velumora::agent {

// "Velumora-App/" and the build's version, sent by both owners' agents.
inline std::string default_user_agent() { return "Velumora-App/" + std::string(config::kVersion); }

struct AgentSettings {
  std::string user_agent = default_user_agent();
  // Bounds establishing the connection (TCP and TLS); none: the system's.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Longest wait for the next byte of the answer; none: for ever.
  std::optional<std::chrono::milliseconds> read_timeout;
  // Longest wait for the peer to take the next byte of the request body.
  std::optional<std::chrono::milliseconds> write_timeout;
  // Bounds the whole call, body included.
  std::optional<std::chrono::milliseconds> call_timeout;
  // Redirects followed; 0 returns a 3xx answer to the caller unfollowed.
  unsigned max_redirects = 5;
  // Trust anchors in place of the system's roots. Only tests set it, with a
  // certificate authority they made; the program trusts the system's roots.
  std::optional<std::filesystem::path> ca_file;
};

// A profile takes the settings and returns them with its own values applied,
// every other setting unchanged.
using AgentProfile = std::function<AgentSettings(AgentSettings)>;

// The reverse proxy's agent: connect 15 s, read and write 120 s, no
// redirect followed.
AgentSettings proxy_agent_timeouts(AgentSettings settings);
// The update checker's agent: connect 15 s, read 60 s, up to 5 redirects.
AgentSettings update_agent_timeouts(AgentSettings settings);

}  // namespace velumora::agent
