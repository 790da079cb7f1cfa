// A scripted HTTPS/1.1 server on 127.0.0.1 standing in for the remote
// service, with a certificate authority made at test time by the openssl
// program. Each connection has its own thread and may carry several
// requests; a handler answers each request by writing raw bytes, so tests
// can send exactly the heads, bodies, silences and breaks they need.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velumora::test {

// A CA certificate and a server certificate for IP 127.0.0.1 signed by it,
// made once per test process in a temporary folder.
struct TestCertificates {
  std::filesystem::path ca_file;
  std::filesystem::path cert_file;
  std::filesystem::path key_file;
};
const TestCertificates& test_certificates();

struct UpstreamRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as received
  std::string body;        // the first kKeptBodyBytes of it
  uint64_t body_size = 0;  // all of it
  uint64_t body_sum = 0;   // sum of all body bytes, to check large bodies
  bool chunked = false;

  static constexpr size_t kKeptBodyBytes = 1 << 20;
  std::optional<std::string> header(std::string_view name) const;
  std::vector<std::string> header_names() const;
};

class UpstreamExchange;
using UpstreamHandler = std::function<void(UpstreamExchange&)>;
using HeaderList = std::vector<std::pair<std::string, std::string>>;

class HttpsUpstream {
 public:
  explicit HttpsUpstream(UpstreamHandler handler);
  ~HttpsUpstream();
  HttpsUpstream(const HttpsUpstream&) = delete;
  HttpsUpstream& operator=(const HttpsUpstream&) = delete;

  uint16_t port() const { return port_; }
  std::string origin() const { return "https://127.0.0.1:" + std::to_string(port_); }
  std::vector<UpstreamRequest> requests() const;
  size_t connections() const { return connections_.load(); }

  struct Shared;

 private:
  void accept_loop();

  std::shared_ptr<Shared> shared_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<size_t> connections_{0};
  std::thread acceptor_;
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
  std::vector<int> fds_;
};

// One request as the handler sees it, and the means to answer it.
class UpstreamExchange {
 public:
  const UpstreamRequest& request;

  UpstreamExchange(const UpstreamRequest& r, void* ssl, HttpsUpstream::Shared& shared)
      : request(r), ssl_(ssl), shared_(shared) {}
  // Writes bytes as they stand; false once the peer is gone.
  bool write(std::string_view bytes);
  // A whole answer with Content-Length (unless `headers` has its own
  // Content-Length or Transfer-Encoding).
  bool reply(int status, const HeaderList& headers, std::string_view body = {});
  // Ends the connection after this answer.
  void close_after() { close_ = true; }
  // Blocks until the upstream is being destroyed or `limit` passes.
  void wait_for_stop(std::chrono::milliseconds limit);
  bool closing() const { return close_; }

 private:
  void* ssl_;
  HttpsUpstream::Shared& shared_;
  bool close_ = false;
};

// Answers of common shapes.
UpstreamHandler reply_with(int status, HeaderList headers, std::string body);

// gzip of the bytes (one member), for compressed answers.
std::string gzip_bytes(std::string_view bytes);

// A port on 127.0.0.1 with no listener, held by this process so that it
// stays so.
uint16_t dead_port();

}  // namespace velumora::test
