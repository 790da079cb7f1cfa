// The update service's state: the key that verifies manifests, where the
// manifest lives, and what the last check found. Without a key the service
// never checks.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace velumora::update {

using VerifyingKey = std::array<uint8_t, 32>;

struct UpdateState {
  std::optional<VerifyingKey> key;
  std::string manifest_url;
  std::mutex mutex;
};

}  // namespace velumora::update
