/*
 * ManifestServer wraps an HttpsUpstream whose per-request callback runs whatever handler serve or
 * serve_with last stored. fetch_from and state_for point an UpdateState at that server and make
 * its agent trust the test CA.
 */
#include "update/manifest_server.h"

#include <csignal>

#include "agent/settings.h"

namespace velumora::test {

ManifestServer::ManifestServer()
    : upstream_([this](UpstreamExchange& exchange) {
        UpstreamHandler handler;
        {
          std::lock_guard lock(mutex_);
          handler = handler_;
        }
        if (handler) handler(exchange);
      }) {
  // The checker stops reading at its cap and hangs up; the server's next
  // write must fail, not kill the test process.
  std::signal(SIGPIPE, SIG_IGN);
}

void ManifestServer::serve(int status, std::string body) { serve_with(reply_with(status, {}, std::move(body))); }

void ManifestServer::serve_with(UpstreamHandler handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

std::string ManifestServer::manifest_url() const {
  return upstream_.origin() + std::string(update::kManifestPath);
}

void fetch_from(update::UpdateState& state, const ManifestServer& server) {
  state.manifest_url = server.manifest_url();
  // Keeps the update agent's timeouts and adds the test CA file.
  state.http_agent.set_profile([](agent::AgentSettings settings) {
    settings = agent::update_agent_timeouts(std::move(settings));
    settings.ca_file = test_certificates().ca_file;
    return settings;
  });
}

std::shared_ptr<update::UpdateState> state_for(const TestSigner& signer, const ManifestServer& server) {
  auto state = update::make_update_state(signer.key_base64(), kTestSite);
  fetch_from(*state, server);
  return state;
}

}  // namespace velumora::test
