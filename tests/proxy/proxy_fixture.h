// The program's state served by the harness, its proxy pointed at a local
// HTTPS upstream whose certificate authority the proxy's agent trusts.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "support/harness.h"
#include "support/https_upstream.h"

namespace velumora::test {

struct ProxyFixtureOptions {
  std::chrono::milliseconds read_timeout{120000};
  std::string api_base;  // the upstream's origin when empty
  platform::SecretStore* secret_store = nullptr;
};

class ProxyFixture {
 public:
  explicit ProxyFixture(UpstreamHandler handler, ProxyFixtureOptions options = {})
      : upstream_(std::move(handler)) {
    HarnessOptions harness_options;
    harness_options.secret_store = options.secret_store;
    const std::string base = options.api_base.empty() ? upstream_.origin() : options.api_base;
    harness_options.configure = [base, read_timeout = options.read_timeout](lib::AppState& state) {
      state.api_base = base;
      state.api_origin = base;
      state.http_agent.set_profile([read_timeout](agent::AgentSettings settings) {
        settings = agent::proxy_agent_timeouts(std::move(settings));
        settings.read_timeout = read_timeout;
        settings.ca_file = test_certificates().ca_file;
        return settings;
      });
    };
    harness_ = std::make_unique<Harness>(std::move(harness_options));
  }

  Harness& harness() { return *harness_; }
  HttpsUpstream& upstream() { return upstream_; }

 private:
  HttpsUpstream upstream_;  // outlives the harness, whose requests may still reach it
  std::unique_ptr<Harness> harness_;
};

}  // namespace velumora::test
