// Release versions: "major.minor.patch", compared numerically. Used by the
// update checker (is an offered release newer?) and by the start-up sweep
// of the updates folder (which installer files are still worth keeping).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

#include "config/app_identity.h"

namespace velumora::update {

// The version of this program: the build's one version number.
inline constexpr std::string_view kRunningVersion = config::kVersion;

struct Version {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t patch = 0;
  // Lexicographic in (major, minor, patch): 1.10.0 is newer than 1.3.0.
  auto operator<=>(const Version&) const = default;
};

// Exactly three parts separated by ".", each 1 to 9 ASCII digits (leading
// zeros allowed); no sign, space, suffix or fourth part. None otherwise.
std::optional<Version> parse_version(std::string_view text);

}  // namespace velumora::update
