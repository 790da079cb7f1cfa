// The update checker's one network call: a GET of the manifest through the
// state's agent (built on first use with the update profile). Blocks the
// calling thread, a check thread, for at most the state's check deadline.
#pragma once

#include <optional>
#include <string>

#include "update/state.h"

namespace velumora::update {

// The first kMaxManifestBytes of the manifest's body (the rest is never
// read), or none when the fetch failed: no answer, a status of 400 or more,
// a body that broke off, the deadline passed, or bytes that are not UTF-8
// (also when the cap split a character).
std::optional<std::string> fetch_manifest_text(UpdateState& state);

}  // namespace velumora::update
