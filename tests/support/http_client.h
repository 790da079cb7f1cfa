// Test clients for the loopback server: a libcurl client for ordinary
// requests, and a raw socket for requests no well-behaved client sends.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velumora::test {

struct HttpResult {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // in order, as received
  std::string body;
  std::string error;  // libcurl's text when the transfer failed

  // Value of the first header of that name (ASCII case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  // Names of the headers in order, for checks of header order.
  std::vector<std::string> header_names() const;
};

struct HttpRequest {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::string> headers;  // "Name: value"; "Name:" removes a default header
  std::optional<std::string> body;
};

// Sends one request to 127.0.0.1:port on a fresh connection.
HttpResult http_request(uint16_t port, const HttpRequest& request);

inline HttpResult http_get(uint16_t port, std::string target, std::vector<std::string> headers = {}) {
  return http_request(port, HttpRequest{"GET", std::move(target), std::move(headers), std::nullopt});
}

// A plain TCP connection to 127.0.0.1:port.
class RawConnection {
 public:
  explicit RawConnection(uint16_t port);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool send(std::string_view bytes);
  // The time-outs below are give-ups: generous, so that only a failing test
  // reaches them, however busy the machine.
  // Reads until the peer closes or `timeout` passes without data.
  std::string read_all(std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
  // Reads one response (head plus Content-Length body) or what arrives before
  // the time-out.
  std::string read_response(std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
  // True when the peer closed the connection (read returns end of file).
  bool closed_by_peer(std::chrono::milliseconds timeout = std::chrono::milliseconds(30000));
  int fd() const { return fd_; }

  // Sends `burst` over and over without ever blocking until `stop` is set or
  // the connection fails; sets `filled` once a send would block, that is once
  // the server no longer reads what this peer sends. For peers that never
  // read their answers.
  void flood(std::string_view burst, const std::atomic<bool>& stop, std::atomic<bool>& filled);

 private:
  int fd_ = -1;
  std::string pending_;
};

}  // namespace velumora::test
