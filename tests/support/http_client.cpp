/*
 * Test clients for the loopback server. http_request runs one libcurl transfer per call on a fresh
 * handle, gathering the body and headers into an HttpResult through callbacks. RawConnection owns
 * a socket for hand-written bytes; read_response keeps any bytes past one response in pending_,
 * and the next read_response or read_all takes those first.
 */
#include "support/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <stdexcept>

#include "base/text.h"

namespace velumora::test {
namespace {

// Returning fewer bytes than given would make libcurl abort the transfer, so the whole chunk is
// always taken.
size_t collect_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Called once per header line: "Content-Type:  text/plain" becomes the pair ("Content-Type",
// "text/plain"), and lines without a colon, such as the blank line that ends the head, are
// dropped.
size_t collect_header(char* data, size_t size, size_t count, void* user) {
  auto* result = static_cast<HttpResult*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    result->headers.clear();  // a new response (after 100 Continue)
    return size * count;
  }
  const size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    result->headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_ascii(line.substr(colon + 1))));
  }
  return size * count;
}

void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::optional<std::string> HttpResult::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (ascii_iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> HttpResult::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

HttpResult http_request(uint16_t port, const HttpRequest& request) {
  init_curl_once();
  HttpResult result;
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + request.target;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // The target is sent without normalisation, so tests can send dot segments, and proxy settings
  // in the environment are ignored for loopback.
  curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result);
  // NOBODY keeps libcurl from waiting for a HEAD body; CUSTOMREQUEST overrides the POST that
  // POSTFIELDS implies, which also lets a GET carry a body.
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || request.body) {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  curl_slist* headers = nullptr;
  for (const auto& h : request.headers) headers = curl_slist_append(headers, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  const CURLcode rc = curl_easy_perform(curl);
  // The status is read even after a failure; it stays 0 when no response arrived.
  if (rc != CURLE_OK) result.error = curl_easy_strerror(rc);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

RawConnection::RawConnection(uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error(std::string("connect: ") + std::strerror(errno));
  }
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

// MSG_NOSIGNAL makes a closed peer return false instead of raising SIGPIPE.
bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Each poll waits the full timeout afresh, so reading ends only after a silence that long, at end
// of file, or on an error.
std::string RawConnection::read_all(std::chrono::milliseconds timeout) {
  std::string out = std::move(pending_);
  pending_.clear();
  char buffer[65536];
  for (;;) {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) break;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  return out;
}

// Example: a head ending at offset 40 with "content-length: 5" gives a response of 40 + 4 + 5 = 49
// bytes, and the rest goes to pending_. The match needs a line break before the name, so the
// status line never counts; with no such header the body is taken as empty. On timeout or close,
// the partial data is returned.
std::string RawConnection::read_response(std::chrono::milliseconds timeout) {
  std::string data = std::move(pending_);
  pending_.clear();
  char buffer[65536];
  for (;;) {
    const size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos) {
      size_t length = 0;
      const std::string head = ascii_lower(data.substr(0, end));
      if (const size_t at = head.find("\r\ncontent-length:"); at != std::string::npos) {
        length = std::stoul(head.substr(at + 17));
      }
      if (data.size() >= end + 4 + length) {
        pending_ = data.substr(end + 4 + length);
        return data.substr(0, end + 4 + length);
      }
    }
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return data;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) return data;
    data.append(buffer, static_cast<size_t>(n));
  }
}

// at wraps modulo the burst's size, so a partial send resumes mid-burst: a 10-byte burst at offset
// 7 with 5 bytes sent moves to 2.
void RawConnection::flood(std::string_view burst, const std::atomic<bool>& stop, std::atomic<bool>& filled) {
  size_t at = 0;
  while (!stop) {
    const ssize_t n = ::send(fd_, burst.data() + at, burst.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      at = (at + static_cast<size_t>(n)) % burst.size();
      continue;
    }
    // Errors other than a full buffer or an interruption end the flood; a full buffer marks
    // filled.
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return;
    if (n < 0 && errno != EINTR) filled = true;
    pollfd pfd{fd_, POLLOUT, 0};
    (void)::poll(&pfd, 1, 20);  // wakes now and then to see `stop`
  }
}

// Incoming data is discarded while waiting; a quiet timeout counts as still open.
bool RawConnection::closed_by_peer(std::chrono::milliseconds timeout) {
  char buffer[4096];
  for (;;) {
    pollfd pfd{fd_, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) <= 0) return false;
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n == 0) return true;
    if (n < 0) return errno == ECONNRESET;
  }
}

}  // namespace velumora::test
