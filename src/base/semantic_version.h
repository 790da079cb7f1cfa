// Semantic versions (Semantic Versioning 2.0.0): "major.minor.patch",
// then an optional "-" with a pre-release and an optional "+" with build
// metadata. Used for the build's own version; pure functions, any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velumora {

struct SemanticVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre_release;  // without the "-"; empty when there is none
  std::string build;        // without the "+"; empty when there is none

  bool operator==(const SemanticVersion&) const = default;
};

// None when `text` is not a semantic version: a missing or empty part,
// a number with a leading zero or beyond 64 bits, a pre-release
// identifier that is empty, numeric with a leading zero, or holds a
// character other than ASCII letters, digits and "-" (build identifiers
// may have leading zeros), or anything around the version (white space, a
// leading "v").
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// The version's text: "major.minor.patch[-pre-release][+build]".
std::string format_semantic_version(const SemanticVersion& version);

}  // namespace velumora
