/*
 * Runs a loopback HTTPS/1.1 test server. The constructor loads a certificate made once per
 * process, binds a port the kernel picks, and starts an accept thread that gives each accepted
 * socket its own thread running serve_connection. That thread completes the TLS handshake and
 * parses requests one after another through a buffered Reader. It records each request in the
 * Shared list under its mutex, then hands an UpstreamExchange to the handler, which writes the
 * answer itself. Connection threads hold Shared through a shared_ptr, and the destructor stops,
 * wakes, shuts down and joins everything before freeing the TLS context.
 */
#include "support/https_upstream.h"

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <fstream>
#include <stdexcept>

#include "base/process.h"
#include "base/text.h"
#include "support/temp_dir.h"

namespace velumora::test {

// State the server shares with its connection threads. handler and context are set before the
// acceptor starts and are only read afterwards. mutex guards stopping and requests, and stop_cv is
// signalled once stopping turns true.
struct HttpsUpstream::Shared {
  UpstreamHandler handler;
  SSL_CTX* context = nullptr;
  mutable std::mutex mutex;
  std::condition_variable stop_cv;
  bool stopping = false;
  std::vector<UpstreamRequest> requests;
};

namespace {

// Runs the openssl command-line program with its standard streams sent to null. A launch failure
// or a nonzero exit throws an error naming args.front(), so args must not be empty.
void run_openssl(const std::vector<std::string>& args) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions quiet;
  quiet.null_stdin = quiet.null_stdout = quiet.null_stderr = true;
  auto status = run_process(argv, quiet);
  if (!status || *status != 0) throw std::runtime_error("openssl failed: " + args.front());
}

TestCertificates make_certificates(const std::filesystem::path& dir) {
  TestCertificates made{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
  const std::string ca_key = (dir / "ca.key").string();
  const std::string csr = (dir / "server.csr").string();
  const std::string ext = (dir / "server.ext").string();
  // The extension file must exist before the signing step reads it; the temporary stream is
  // flushed and closed at the end of this statement.
  std::ofstream(ext) << "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  run_openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               ca_key, "-out", made.ca_file.string(), "-days", "2", "-subj", "/CN=Velumora test CA", "-addext",
               "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  run_openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               made.key_file.string(), "-out", csr, "-subj", "/CN=127.0.0.1"});
  run_openssl({"x509", "-req", "-in", csr, "-CA", made.ca_file.string(), "-CAkey", ca_key, "-CAcreateserial", "-out",
               made.cert_file.string(), "-days", "2", "-extfile", ext});
  return made;
}

bool ssl_write_all(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    // Writes in slices of at most 1 MiB so the size fits SSL_write's int argument; a 3 MiB answer
    // goes out in three calls. Any non-positive result counts as the peer being gone.
    const int n = SSL_write(ssl, bytes.data(), static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20)));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Buffered reading of one TLS connection.
class Reader {
 public:
  explicit Reader(SSL* ssl) : ssl_(ssl) {}

  // Appends whatever one SSL_read yields, up to 64 KiB. Returns false on close or error and leaves
  // data_ unchanged.
  bool fill() {
    char piece[65536];
    const int n = SSL_read(ssl_, piece, sizeof piece);
    if (n <= 0) return false;
    data_.append(piece, static_cast<size_t>(n));
    return true;
  }
  // A line without its CRLF; none when the peer went away.
  std::optional<std::string> line() {
    for (;;) {
      // The search starts at pos_, so lines already handed out are not scanned again.
      const size_t end = data_.find("\r\n", pos_);
      if (end != std::string::npos) {
        std::string text = data_.substr(pos_, end - pos_);
        pos_ = end + 2;
        return text;
      }
      // Consumed bytes are dropped before reading more, so data_ does not grow with every line of
      // a long connection. An unfinished line stays at the front and is searched again once more
      // bytes arrive.
      compact();
      if (!fill()) return std::nullopt;
    }
  }
  // Up to `want` bytes; empty when the peer went away.
  std::string_view take(size_t want) {
    // Reads only when nothing is buffered, so buffered bytes come back without blocking. The
    // returned view points into data_ and is valid only until the next call on this Reader.
    if (pos_ == data_.size()) {
      compact();
      if (!fill()) return {};
    }
    // May return fewer bytes than want, so callers loop until they have all they need.
    const size_t n = std::min(want, data_.size() - pos_);
    std::string_view out(data_.data() + pos_, n);
    pos_ += n;
    return out;
  }

 private:
  void compact() {
    data_.erase(0, pos_);
    pos_ = 0;
  }
  SSL* ssl_;
  std::string data_;
  size_t pos_ = 0;
};

// Counts and sums every byte but keeps only the first kKeptBodyBytes. Once 1 MiB is kept, later
// pieces only raise body_size and body_sum.
void add_body(UpstreamRequest& request, std::string_view bytes) {
  request.body_size += bytes.size();
  for (unsigned char c : bytes) request.body_sum += c;
  if (request.body.size() < UpstreamRequest::kKeptBodyBytes) {
    request.body.append(bytes.substr(0, UpstreamRequest::kKeptBodyBytes - request.body.size()));
  }
}

// Reads exactly length bytes in takes of up to 1 MiB and passes each piece to add_body. Returns
// false if the peer leaves first.
bool read_sized_body(Reader& reader, UpstreamRequest& request, uint64_t length) {
  while (length > 0) {
    const std::string_view got = reader.take(static_cast<size_t>(std::min<uint64_t>(length, 1 << 20)));
    if (got.empty()) return false;
    add_body(request, got);
    length -= got.size();
  }
  return true;
}

bool read_chunked_body(Reader& reader, UpstreamRequest& request) {
  for (;;) {
    auto size_line = reader.line();
    if (!size_line) return false;
    // The size line is hexadecimal, and stoull stops at the first non-hex character, so "1a;x"
    // gives 26.
    const uint64_t size = std::stoull(*size_line, nullptr, 16);
    if (size == 0) break;
    if (!read_sized_body(reader, request, size)) return false;
    // Consumes the CRLF after each chunk's data; its content is not checked.
    if (!reader.line()) return false;
  }
  for (;;) {  // trailers up to the blank line
    auto trailer = reader.line();
    if (!trailer) return false;
    if (trailer->empty()) return true;
  }
}

// Parses the request line, then header lines up to the blank line, then a body framed by chunked
// encoding or Content-Length. Returns nullopt when the peer closes, the first line is empty, or
// the request line has fewer than two spaces. Chunked wins over Content-Length, and with neither
// header the body is empty.
std::optional<UpstreamRequest> read_request(Reader& reader) {
  auto request_line = reader.line();
  if (!request_line || request_line->empty()) return std::nullopt;
  UpstreamRequest request;
  const size_t first = request_line->find(' ');
  // The target is whatever lies between the first and the last space, so "GET /a b HTTP/1.1" gives
  // the target "/a b".
  const size_t second = request_line->rfind(' ');
  if (first == std::string::npos || second == first) return std::nullopt;
  request.method = request_line->substr(0, first);
  request.target = request_line->substr(first + 1, second - first - 1);
  for (;;) {
    auto line = reader.line();
    if (!line) return std::nullopt;
    if (line->empty()) break;
    const size_t colon = line->find(':');
    // Header lines without a colon are skipped.
    if (colon == std::string::npos) continue;
    request.headers.emplace_back(line->substr(0, colon), std::string(trim_ascii(line->substr(colon + 1))));
  }
  if (auto te = request.header("transfer-encoding"); te && ascii_iequals(*te, "chunked")) {
    request.chunked = true;
    if (!read_chunked_body(reader, request)) return std::nullopt;
  } else if (auto length = request.header("content-length")) {
    if (!read_sized_body(reader, request, std::stoull(*length))) return std::nullopt;
  }
  return request;
}

// Answers requests on one connection in order until the peer closes, a request fails to parse, or
// the handler calls close_after. Each request is recorded before the handler runs, so tests see it
// even if no answer is sent. The fd is only shut down here and is closed by the destructor, so its
// number in fds_ cannot be reused while the destructor may still shut it down.
void serve_connection(int fd, HttpsUpstream::Shared& shared) {
  SSL* ssl = SSL_new(shared.context);
  SSL_set_fd(ssl, fd);
  if (SSL_accept(ssl) == 1) {
    Reader reader(ssl);
    for (;;) {
      auto request = read_request(reader);
      if (!request) break;
      {
        std::lock_guard lock(shared.mutex);
        shared.requests.push_back(*request);
      }
      // The exchange refers to this request and this TLS state only for the duration of the
      // handler call.
      UpstreamExchange exchange(*request, ssl, shared);
      shared.handler(exchange);
      if (exchange.closing()) break;
    }
    // A TLS close is sent only after a completed handshake; the SSL object is freed in either
    // case.
    SSL_shutdown(ssl);
  }
  SSL_free(ssl);
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace

// Made on the first call and reused for the life of the process. dir is constructed first, so it
// is destroyed after made.
const TestCertificates& test_certificates() {
  static TempDir dir;
  static const TestCertificates made = make_certificates(dir.path());
  return made;
}

// Returns the first header whose name matches regardless of ASCII case, so later duplicates of
// that header are not returned.
std::optional<std::string> UpstreamRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (ascii_iequals(n, name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> UpstreamRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

bool UpstreamExchange::write(std::string_view bytes) { return ssl_write_all(static_cast<SSL*>(ssl_), bytes); }

// Adds a Content-Length equal to the body size unless the caller framed the message or the status
// carries no body (1xx, 204, 304). For HEAD the length still counts the body, but the body is not
// sent.
bool UpstreamExchange::reply(int status, const HeaderList& headers, std::string_view body) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " Answer\r\n";
  bool framed = false;
  for (const auto& [name, value] : headers) {
    head += name + ": " + value + "\r\n";
    framed = framed || ascii_iequals(name, "content-length") || ascii_iequals(name, "transfer-encoding");
  }
  if (!framed && status != 204 && status != 304 && !(status >= 100 && status < 200)) {
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  head += "\r\n";
  if (request.method != "HEAD") head += body;  // one write: no wait for the peer's delayed ACK
  return write(head);
}

void UpstreamExchange::wait_for_stop(std::chrono::milliseconds limit) {
  std::unique_lock lock(shared_.mutex);
  // Returns early once stopping is set. The predicate is checked under the mutex the destructor
  // sets it under, so a stop that came before the wait is not missed.
  shared_.stop_cv.wait_for(lock, limit, [&] { return shared_.stopping; });
}

HttpsUpstream::HttpsUpstream(UpstreamHandler handler) : shared_(std::make_shared<Shared>()) {
  // OpenSSL writes with write(): a client that hung up mid-answer (the tests
  // make them) would otherwise end the test process with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  shared_->handler = std::move(handler);
  const TestCertificates& certificates = test_certificates();
  shared_->context = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate_file(shared_->context, certificates.cert_file.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(shared_->context, certificates.key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    throw std::runtime_error("the test certificate does not load");
  }
  // The address keeps port 0, so bind takes a free port chosen by the kernel, which getsockname
  // then reports.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_fd_, 128) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("the test upstream cannot listen");
  }
  port_ = ntohs(address.sin_port);
  // The acceptor starts only after the context and port are set, so every connection finds them
  // ready.
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Exits on any accept error except EINTR; the destructor's shutdown of the listening socket makes
// accept fail. When stopping is seen, the socket just accepted is closed without being served.
void HttpsUpstream::accept_loop() {
  for (;;) {
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    std::lock_guard lock(threads_mutex_);
    if (shared_->stopping) {
      ::close(fd);
      return;
    }
    ++connections_;
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    fds_.push_back(fd);
    // Each thread copies the shared_ptr, which keeps Shared alive for as long as the thread runs.
    threads_.emplace_back([fd, shared = shared_] { serve_connection(fd, *shared); });
  }
}

// The order matters. stopping is set first so the acceptor and waiting handlers see it. Then the
// listening socket is shut down to end accept, and every connection socket is shut down so blocked
// reads and writes return. Threads are joined next, and only then are the fds closed and the
// context freed, since threads use both until they end.
HttpsUpstream::~HttpsUpstream() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->stop_cv.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  {
    std::lock_guard lock(threads_mutex_);
    for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& thread : threads_) thread.join();
  for (int fd : fds_) ::close(fd);
  SSL_CTX_free(shared_->context);
}

std::vector<UpstreamRequest> HttpsUpstream::requests() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->requests;
}

// Copies status, headers and body into the handler, so it gives every request the same answer;
// reply's result is ignored.
UpstreamHandler reply_with(int status, HeaderList headers, std::string body) {
  return [=](UpstreamExchange& exchange) { exchange.reply(status, headers, body); };
}

// windowBits of 15 + 16 asks zlib for a gzip wrapper. The output has room for deflateBound plus 64
// bytes, so a single Z_FINISH call completes the stream, and the result is then trimmed to
// total_out.
std::string gzip_bytes(std::string_view bytes) {
  z_stream stream{};
  deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, bytes.size()) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// Binding to port 0 lets the kernel choose an unused port, which getsockname reads back.
uint16_t dead_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  // Kept bound, never listening, until the process ends: connections are
  // refused, and no server started later (the test's own upstream one) can
  // be given the port. Closing it let one be, now and then.
  return ntohs(address.sin_port);
}

}  // namespace velumora::test
