#include "proxy/proxy.h"

#include <array>
#include <cstdio>
#include <limits>

#include "base/text.h"
#include "config/build_constants.h"
#include "http/helpers.h"
#include "memory/own_wait.h"
#include "proxy/api_path.h"

namespace velumora::proxy {
namespace {

// Client headers passed upstream, under the name as the client wrote it.
constexpr std::array<std::string_view, 5> kCopiedRequestHeaders = {"range", "accept", "content-type",
                                                                   "if-none-match", "accept-language"};
// Upstream headers relayed, first value only, in this order and spelling.
constexpr std::array<std::string_view, 10> kCopiedResponseHeaders = {
    "content-type",  "cache-control", "etag",          "last-modified", "content-disposition",
    "location",      "retry-after",   "content-range", "accept-ranges", "vary"};

// The wait for the remote service's answer: the program's own time, never
// its peer's. It begins once the client's body has been passed on (at once
// without one): until then the call waits on the client too.
using UpstreamWait = std::optional<memory::OwnWait>;

// The client's request body, pulled by the agent as it sends.
class ClientBody final : public agent::BodySource {
 public:
  ClientBody(server::BodyReader& reader, UpstreamWait* upstream_wait) : reader_(reader), upstream_wait_(upstream_wait) {
    reader_.set_limit(std::numeric_limits<uint64_t>::max());  // streamed, never held
  }
  Result<size_t> read(std::span<char> out) override {
    auto got = reader_.read(out);
    if (got && *got == 0 && upstream_wait_ != nullptr && !*upstream_wait_) upstream_wait_->emplace();
    return got;
  }
  // The call has its answer: the body may still be pulled while it is
  // relayed, but there is no more wait to begin.
  void answered() { upstream_wait_ = nullptr; }

 private:
  server::BodyReader& reader_;
  UpstreamWait* upstream_wait_;
};

// The upstream body, relayed as the server sends the answer. It owns the
// client's body source too: an upstream that answers before it has read
// the whole request body may still pull from it.
class UpstreamBody final : public server::BodyStream {
 public:
  UpstreamBody(std::unique_ptr<ClientBody> client_body, std::unique_ptr<agent::AgentResponse> answer,
               std::optional<uint64_t> length)
      : client_body_(std::move(client_body)), answer_(std::move(answer)), remaining_(length) {}

  Result<size_t> read(std::span<char> out) override {
    if (!answer_) return size_t{0};
    auto got = [&] {
      memory::OwnWait upstream_time;  // the remote service's, not the client's
      return answer_->read(out);
    }();
    if (!got) return got;
    if (remaining_) *remaining_ -= std::min<uint64_t>(*got, *remaining_);
    if (*got == 0 || (remaining_ && *remaining_ == 0)) end_upstream_call();
    return got;
  }

 private:
  // Ends the upstream call before the client can see the answer's last
  // byte, so that its connection is back in the agent's pool when the
  // client's next request comes.
  void end_upstream_call() {
    if (remaining_) {
      std::array<char, 1> probe;
      (void)answer_->read(probe);  // lets the transfer see its end
    }
    answer_.reset();
    client_body_.reset();
  }

  std::unique_ptr<ClientBody> client_body_;  // declared first: outlives the answer
  std::unique_ptr<agent::AgentResponse> answer_;
  std::optional<uint64_t> remaining_;  // of the announced length, when there is one
};

void log_failure(const server::Request& request, const Error& error) {
  // The query is left out: it can carry tokens.
  const std::string_view path = http::split_url(request.target()).first;
  const std::string line = "[Velumora] api " + request.method() + " " + std::string(path) + ": " + error.message + "\n";
  std::fputs(line.c_str(), stderr);
}

std::vector<agent::HeaderField> upstream_headers(const server::Request& request, const ProxyState& state,
                                                 bool with_body) {
  std::vector<agent::HeaderField> headers = {{"Origin", state.api_origin}, {"X-Velumora-Client", state.client_tag}};
  for (const auto& h : request.headers()) {
    for (std::string_view copied : kCopiedRequestHeaders) {
      if (ascii_iequals(h.name, copied)) headers.push_back({h.name, h.value});
    }
  }
  std::string cookie = cookie_header(state.cookie_jar, state.secret_store);
  if (!cookie.empty()) headers.push_back({"Cookie", std::move(cookie)});
  if (with_body && request.declared_length()) {
    headers.push_back({"Content-Length", std::to_string(*request.declared_length())});
  }
  return headers;
}

// The announced length of the relayed body: none for a body without a
// usable upstream length (a decompressed one, a chunked one).
std::optional<uint64_t> relayed_length(const agent::AgentResponse& answer) {
  if (answer.status() == 204 || answer.status() == 304) return 0;
  const auto length = answer.header("content-length");
  if (!length) return std::nullopt;
  return parse_decimal_u64(trim_ascii(*length));
}

}  // namespace

server::Response proxy_api_request(server::Request& request, const ProxyState& state) {
  switch (check_api_target(request.target(), state.dev)) {
    case PathVerdict::kBadPath:
      return http::json_error_response(400, "{\"error\":\"bad_path\"}");
    case PathVerdict::kNotFound:
      return http::json_error_response(404, "{\"error\":\"not_found\"}");
    case PathVerdict::kForward:
      break;
  }

  const bool with_body = request.method() != "GET" && request.method() != "HEAD";
  std::unique_ptr<ClientBody> body;
  agent::AgentRequest upstream;
  upstream.method = request.method();
  // The target goes out exactly as the client wrote it, raw bytes included;
  // the URL only names the service.
  upstream.url = state.api_base + "/";
  upstream.request_target = request.target();
  upstream.headers = upstream_headers(request, state, with_body);
  UpstreamWait upstream_wait;
  if (with_body) {
    body = std::make_unique<ClientBody>(request.body(), &upstream_wait);
    upstream.body = body.get();
    upstream.body_length = request.declared_length();
  } else {
    upstream_wait.emplace();
  }
  auto answer = state.http_agent.get().send(std::move(upstream));
  if (body) body->answered();
  upstream_wait.reset();
  if (!answer) {
    log_failure(request, answer.error());
    return http::json_error_response(502, "{\"error\":\"offline\"}");
  }
  agent::AgentResponse& upstream_answer = **answer;

  if (auto set_cookies = upstream_answer.header_values("set-cookie"); !set_cookies.empty()) {
    apply_set_cookies(state.cookie_jar, state.secret_store, state.data_dir, set_cookies);
  }

  server::Response response;
  response.status = upstream_answer.status();
  for (std::string_view name : kCopiedResponseHeaders) {
    auto value = upstream_answer.header(name);
    if (!value) continue;
    response.headers.push_back(http::make_header(
        name, name == "location" ? rewrite_location(*value, state.api_base, build::kApiOrigin) : std::string(*value)));
  }
  response.stream_length = relayed_length(upstream_answer);
  response.stream = std::make_unique<UpstreamBody>(std::move(body), std::move(*answer), response.stream_length);
  return response;
}

}  // namespace velumora::proxy
