/*
 * Sends one GET for the manifest with a deadline of now plus the state's check deadline, then
 * reads the body into a buffer capped at kMaxManifestBytes, returning the text only when every
 * read succeeded and the bytes are valid UTF-8.
 */
#include "update/fetch.h"

#include <algorithm>
#include <span>

#include "base/text.h"

namespace velumora::update {

std::optional<std::string> fetch_manifest_text(UpdateState& state) {
  agent::AgentRequest request;
  request.url = state.manifest_url;
  request.deadline = std::chrono::steady_clock::now() + state.check_deadline;
  auto answer = state.http_agent.get().send(std::move(request));
  if (!answer || (*answer)->status() >= 400) return std::nullopt;

  // The buffer is sized to the cap at once and shrunk to what arrived; a read of 0 bytes ends the
  // body.
  std::string body(kMaxManifestBytes, '\0');
  size_t filled = 0;
  while (filled < body.size()) {
    auto count = (*answer)->read(std::span<char>(body.data() + filled, body.size() - filled));
    if (!count) return std::nullopt;
    if (*count == 0) break;
    filled += *count;
  }
  body.resize(filled);
  if (!is_valid_utf8(body)) return std::nullopt;
  return body;
}

}  // namespace velumora::update
