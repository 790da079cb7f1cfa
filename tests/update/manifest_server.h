// A manifest served over HTTPS on 127.0.0.1 (test CA), and update states
// that fetch from it with a key pair made at test time.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "support/https_upstream.h"
#include "update/manifest_signer.h"
#include "update/state.h"

namespace velumora::test {

inline constexpr std::string_view kTestSite = "https://site.invalid";

class ManifestServer {
 public:
  ManifestServer();

  // What the next requests get: a status and a body, or a handler of its own.
  void serve(int status, std::string body);
  void serve_with(UpstreamHandler handler);

  std::string manifest_url() const;
  size_t requests() const { return upstream_.requests().size(); }
  HttpsUpstream& upstream() { return upstream_; }

 private:
  mutable std::mutex mutex_;
  UpstreamHandler handler_;
  HttpsUpstream upstream_;
};

// Points `state` at the server and makes its agent trust the test CA. Call
// before the state's first check.
void fetch_from(update::UpdateState& state, const ManifestServer& server);

// A state with the signer's key, on the test site, fetching from the server.
std::shared_ptr<update::UpdateState> state_for(const TestSigner& signer, const ManifestServer& server);

}  // namespace velumora::test
