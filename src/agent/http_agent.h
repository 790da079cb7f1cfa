// The outbound HTTP agent: HTTPS/1.1 calls to the remote service (the
// reverse proxy) and to the vendor's site (the update checker), on libcurl.
//
// One agent per owner, built once with the owner's profile (settings.h) and
// shared by all of its calls; every method is safe on any thread at once.
// Idle connections are kept for reuse by later calls of the same agent.
//
// What goes out is exactly what the caller set, plus: Host, the User-Agent
// of the settings, "accept-encoding: gzip" unless the caller set an
// Accept-Encoding or a Range header, and the body's framing
// (Content-Length, or chunked when the length is unknown). libcurl's own
// defaults ("Accept: */*", "Expect: 100-continue") are never sent. No proxy
// is used and no proxy variable of the environment is read. Only "https"
// URLs are fetched, also when a redirect is followed. Certificates are
// verified against the system's trusted roots.
//
// An answer with any status is an answer. A gzip answer (Content-Encoding
// "gzip" or "x-gzip") is decompressed while it is read, and its
// Content-Encoding and Content-Length headers are removed, so its length is
// unknown to the caller. Failures (no answer: name resolution, connection,
// TLS, time-out, protocol; or a body broken off) are Error values:
//   "network"     no answer, or the body broke off; message from libcurl
//   "timeout"     a read or write time-out, or the call's deadline, passed
//   "too_large"   get(): the body is longer than the caller's cap
//   "bad_request" a header name or value holds CR, LF or NUL; a request
//                 target holds a space or a control character
//
// Usage, a small document:
//
//   auto answer = agent.get(url, {.max_bytes = 65536, .deadline = 30s});
//   if (!answer) log(answer.error().message);
//   else if (answer->status == 200) parse(answer->body);
//
// Usage, streaming both ways:
//
//   AgentRequest request{.method = "PUT", .url = url, .headers = {...},
//                        .body = &source, .body_length = size};
//   auto answer = agent.send(std::move(request));   // returns at the head
//   for (char buf[65536];;) { auto n = (*answer)->read(buf); ... }
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "agent/settings.h"
#include "base/result.h"

namespace velumora::agent {

struct HeaderField {
  std::string name;
  std::string value;
};

// The request body, pulled by the agent while it sends. read() fills up to
// out.size() bytes and returns how many, 0 at the end; an error aborts the
// call ("network"). Called on the thread that drives the call.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual Result<size_t> read(std::span<char> out) = 0;
};

struct AgentRequest {
  std::string method = "GET";  // sent verbatim; "HEAD" expects no body back
  std::string url;             // absolute "https://" URL, sent as it stands
  std::vector<HeaderField> headers;  // sent in this order
  // Sent for any method but HEAD when set; borrowed until the body has been
  // sent (at the latest until the answer is destroyed).
  BodySource* body = nullptr;
  // Announced as Content-Length (the caller may also set that header
  // itself, with the same number, to place it); unknown: chunked.
  std::optional<uint64_t> body_length;
  // The whole call, body included, must end by then; together with the
  // settings' own call_timeout, the earlier one holds.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // When set, the request line carries this target byte for byte, and `url`
  // only says where to connect (scheme, host, port); libcurl would
  // otherwise re-encode a URL's raw non-ASCII bytes. A target with a space
  // or a control character is refused ("bad_request"). Such a call follows
  // no redirect: the target would go to the new place too.
  std::optional<std::string> request_target;
};

// An answer whose head has arrived and whose body is read on demand. Used
// by one thread at a time. Destroying it before the end of the body closes
// the connection.
class AgentResponse {
 public:
  virtual ~AgentResponse() = default;
  virtual uint16_t status() const = 0;
  // The answer's headers in the order received, names as sent.
  virtual const std::vector<HeaderField>& headers() const = 0;
  // First value of the header `name` (ASCII case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
  // Every value of the header `name`, in order.
  std::vector<std::string_view> header_values(std::string_view name) const;
  // Next body bytes, up to out.size(); 0 at the end of the body.
  virtual Result<size_t> read(std::span<char> out) = 0;
};

struct BufferedResponse {
  uint16_t status = 0;
  std::vector<HeaderField> headers;
  std::string body;
};

struct GetLimits {
  size_t max_bytes = 1 << 20;  // a longer body fails the call ("too_large")
  std::chrono::milliseconds deadline{30000};  // for the whole call
};

class HttpAgent {
 public:
  explicit HttpAgent(AgentSettings settings);
  ~HttpAgent();
  HttpAgent(const HttpAgent&) = delete;
  HttpAgent& operator=(const HttpAgent&) = delete;

  const AgentSettings& settings() const { return settings_; }

  // Sends the request (its body included) and returns once the head of the
  // answer has arrived. Blocks the calling thread, which also runs the body
  // source's read().
  Result<std::unique_ptr<AgentResponse>> send(AgentRequest request);

  // A GET whose whole body is read into memory, at most `limits.max_bytes`
  // of it, within `limits.deadline`.
  Result<BufferedResponse> get(std::string url, GetLimits limits = {}, std::vector<HeaderField> headers = {});

  struct Pool;

 private:
  AgentSettings settings_;
  std::shared_ptr<Pool> pool_;
};

// build_http_agent: the defaults of settings.h with the profile applied.
std::unique_ptr<HttpAgent> build_http_agent(const AgentProfile& profile);

// An agent built at its first use, at most once, with the profile stored
// with it; callers that arrive meanwhile wait. The profile may be replaced
// (tests do) only before the first use.
class AgentSlot {
 public:
  explicit AgentSlot(AgentProfile profile) : profile_(std::move(profile)) {}
  AgentSlot(const AgentSlot&) = delete;
  AgentSlot& operator=(const AgentSlot&) = delete;

  void set_profile(AgentProfile profile) { profile_ = std::move(profile); }
  HttpAgent& get();

 private:
  AgentProfile profile_;
  std::once_flag once_;
  std::unique_ptr<HttpAgent> agent_;
};

}  // namespace velumora::agent
