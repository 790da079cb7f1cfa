/*
 * Runs one accepted connection on its own thread. serve reads a request head, checks it, wraps it
 * in a Request::Impl that holds a shared reference to this Connection, and queues it on the
 * server. It then sleeps on released_cv_ until the handler answers through send_response, which
 * calls release, or hands its answer back for this thread to send. Body bytes are read later on
 * the handler's thread from the same parser and buffer, and serve reads no new head before
 * release. Other threads reach a request through RequestWatch (by serial) or through eviction;
 * they set aborted_ under mutex_ and shut the socket down so that blocked waits return.
 */
#include "server/connection.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include <ctime>
#include <limits>
#include <sstream>

#include "base/text.h"
#include "server/server_state.h"

namespace velumora::server {
namespace http = boost::beast::http;
namespace {

// After answering without reading the body, the client may still be sending
// it; closing at once would reset the connection and could destroy the
// answer in flight. Read and drop what comes, within these bounds.
constexpr auto kLingerTime = std::chrono::milliseconds(1000);
// 4 << 20 is 4 MiB; linger stops after dropping this much even if time remains.
constexpr size_t kLingerBytes = 4 << 20;
// Size of each read from a response stream, and so of each chunk written in chunked mode.
constexpr size_t kStreamChunk = 256 * 1024;

// RFC 9110 §5.6.7 IMF-fixdate, written without the C locale's help.
std::string http_date() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char text[40];
  // tm_year counts years from 1900 and tm_mon months from 0, hence the +1900 and the month table;
  // the modulo keeps both table indexes in bounds.
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday % 7], tm.tm_mday,
                kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

// 1xx, 204 and 304 never carry a body, so send_response gives them neither a length nor chunking.
bool status_has_no_body(unsigned status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

}  // namespace

// The fixed answer send_response falls back to when the handler's headers cannot be encoded or the
// head grows past kResponseHeadLimit; its body is the text "500".
Response internal_error_response() {
  Response response;
  response.status = 500;
  response.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"},
                      {"X-Content-Type-Options", "nosniff"}};
  response.body = "500";
  return response;
}

namespace {

}  // namespace

// The stream reports its paced-regime waits and bytes to peer_clock_, which stalled_for and
// waiting_on_program read for the current request.
Connection::Connection(int fd, std::shared_ptr<HttpServer::State> server)
    : fd_(fd), server_(std::move(server)), stream_(fd) {
  stream_.watch(&peer_clock_);
}

// Runs once the last shared_ptr is gone, including any held by a Request::Impl, so the descriptor
// number stays taken while a request can still reach it.
Connection::~Connection() { ::close(fd_); }

void Connection::serve() {
  for (;;) {
    // Stored as a raw tick count so it can live in an atomic; idle_ opens the window in which
    // evict_if_idle may abort the connection.
    idle_since_ = std::chrono::steady_clock::now().time_since_epoch().count();
    idle_ = true;
    std::unique_ptr<Request::Impl> impl = read_request();
    {
      std::lock_guard lock(mutex_);
      // Taken under the same lock as evict_if_idle: an eviction either lands first and the
      // finished head is dropped, or sees idle_ false and gives up.
      idle_ = false;
      if (aborted_) impl.reset();  // evicted as the head completed
      released_ = false;
      keep_alive_ = false;
    }
    if (!impl) break;
    // Cleared before the handler can run, so read_body works until the answer goes out.
    answered_ = false;
    // When the server does not accept the request, the loop stops here.
    if (!server_->enqueue(Request(std::move(impl)))) break;
    // Wakes on release, an abort or a handed-back answer; a handed-back answer is then written
    // from this thread.
    wait_until_released();
    send_handed_back();
    if (aborted_) break;
    std::lock_guard lock(mutex_);
    // keep_alive_ is read under the lock as release wrote it; false ends the loop after this
    // request.
    if (!keep_alive_) break;
  }
  {
    // A request handed back holds a reference to this connection.
    std::lock_guard lock(mutex_);
    handed_request_.reset();
    handed_response_.reset();
  }
  // After an abort the socket is already shut down in both directions, so there is nothing left to
  // drain.
  if (!aborted_) linger();
}

std::chrono::steady_clock::time_point Connection::idle_since() const {
  // Turns the stored tick count back into a time point of the same clock.
  return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(idle_since_.load()));
}

bool Connection::evict_if_idle() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_ || aborted_) return false;
    aborted_ = true;
  }
  ::shutdown(fd_, SHUT_RDWR);
  // The shutdown above makes a blocked read in read_request fail at once; the notify wakes a
  // thread already in wait_until_released.
  released_cv_.notify_all();
  return true;
}

// Called from the handler's thread: the answer is parked under the lock and written later by serve
// through send_handed_back.
void Connection::hand_back(std::unique_ptr<Request::Impl> request, Response response) {
  {
    std::lock_guard lock(mutex_);
    handed_request_ = std::move(request);
    handed_response_ = std::move(response);
  }
  released_cv_.notify_all();
}

// Moves the parked pair out under the lock and writes outside it; after a plain release both are
// empty, and after an abort nothing is sent.
void Connection::send_handed_back() {
  std::unique_ptr<Request::Impl> request;
  std::optional<Response> response;
  {
    std::lock_guard lock(mutex_);
    request = std::move(handed_request_);
    response = std::move(handed_response_);
  }
  if (request && response && !aborted_) (void)send_response(*request, *response);
}

std::unique_ptr<Request::Impl> Connection::read_request() {
  // A fresh parser for each request; buffer_ keeps any bytes read past the previous message, so a
  // pipelined request parses from them.
  parser_.emplace();
  parser_->header_limit(static_cast<uint32_t>(server_->limits.header_bytes));
  // Each route sets the limit its body may have (BodyReader::set_limit);
  // the declared length must reach the route, which answers it itself.
  // (Not boost::none: Boost 1.74 compares a length with an empty optional
  // as greater, refusing every body.)
  parser_->body_limit(std::numeric_limits<uint64_t>::max());
  // The limit read_body enforces, whatever the framing; routes change it through set_body_limit.
  body_limit_ = server_->limits.default_body_limit;
  body_read_ = 0;

  const ServerLimits& limits = server_->limits;
  // Bytes already in buffer_ mean the next head has begun, so its whole-head deadline starts now
  // rather than at the next new byte.
  stream_.head(limits.idle_timeout, limits.head_timeout, buffer_.size() > 0);
  boost::beast::error_code ec;
  const HeadCheck check = read_head_bytes(ec);
  // A folded head is refused before Beast parses it, since the parser would join its lines.
  // Switching to paced first bounds the error write by progress rather than by the head deadline.
  if (!ec && check == HeadCheck::kFolded) {
    stream_.paced(limits.progress_timeout, limits.min_rate, limits.rate_window);
    send_plain_error(400);
    return nullptr;
  }
  // Parses the bytes read_head_bytes gathered; that call only made sure the empty line or more
  // than the limit is buffered.
  if (!ec) http::read_header(stream_, buffer_, *parser_, ec);
  stream_.paced(limits.progress_timeout, limits.min_rate, limits.rate_window);
  if (ec) {
    // Only a head over the limit (431) and a malformed head get an answer; end of stream, a
    // timeout or a socket error closes silently, since the peer left or stopped sending.
    if (ec == http::error::header_limit) {
      send_plain_error(431);
    } else if (ec != http::error::end_of_stream && ec != boost::beast::error::timeout &&
               ec.category() != boost::system::system_category()) {
      send_plain_error(400);
    }
    return nullptr;
  }

  const auto& message = parser_->get();
  if (!framing_is_sound(message)) {
    send_plain_error(400);
    return nullptr;
  }
  auto impl = std::make_unique<Request::Impl>();
  // This shared reference keeps the connection alive as long as the Impl exists.
  impl->connection = shared_from_this();
  impl->method = std::string(message.method_string());
  impl->target = std::string(message.target());
  for (const auto& field : message) {
    impl->headers.push_back(Header{std::string(field.name_string()), std::string(field.value())});
  }
  if (auto length = parser_->content_length()) impl->declared_length = *length;
  // Any version other than 1.0 is handled as 1.1.
  impl->version = message.version() == 10 ? 10 : 11;
  impl->client_keep_alive = parser_->keep_alive();
  impl->body = BodyReader(this);
  const auto expect = message[http::field::expect];
  // Owed only to an HTTP/1.1 client that asked for it and whose body is still unparsed; it is
  // written on the first body read, so a route that answers without reading never sends it.
  continue_expected_ = impl->version == 11 && ascii_iequals(expect, "100-continue") && !parser_->is_done();
  // Starts the stall measure for this request; release stops it.
  peer_clock_.start(limits.stall_bytes);
  // Serials count the connection's requests from 1; every watch call compares its serial, so a
  // watch of an old request cannot reach the next one.
  impl->serial = ++serial_;
  return impl;
}

// Reads until the buffer holds a whole head (its empty line) or more than
// the header limit, which the parser then reports. The raw bytes are seen
// here because the parser accepts obs-fold and joins the lines.
Connection::HeadCheck Connection::read_head_bytes(boost::beast::error_code& ec) {
  const size_t limit = server_->limits.header_bytes;
  for (;;) {
    const auto data = buffer_.data();
    const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
    // Example: for "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the check sees the head through the CRLF
    // after "Host: a", without the final empty line.
    if (const size_t end = bytes.find("\r\n\r\n"); end != std::string_view::npos) {
      return has_obs_fold(bytes.substr(0, end + 2)) ? HeadCheck::kFolded : HeadCheck::kWhole;
    }
    // Past the limit with no empty line: stop reading and let read_header report header_limit.
    if (bytes.size() > limit) return HeadCheck::kWhole;
    const size_t n = stream_.read_some(buffer_.prepare(4096), ec);
    if (ec) return HeadCheck::kWhole;
    buffer_.commit(n);
  }
}

// RFC 9112 §5.2: a server must reject obs-fold in a request (a line of the
// head that starts with a space or a tab) or replace it; rejecting keeps
// every reader of the head agreeing on its fields.
bool Connection::has_obs_fold(std::string_view head) {
  // Empty lines before the request line are allowed (§2.2) and skipped.
  while (head.starts_with("\r\n")) head.remove_prefix(2);
  // Example: "GET / HTTP/1.1\r\nX: a\r\n b\r\n" has a CRLF followed by a space, so it counts as
  // folded.
  return head.find("\r\n ") != std::string_view::npos || head.find("\r\n\t") != std::string_view::npos;
}

// RFC 9112 §3.2: exactly one Host. §6.1: Transfer-Encoding in an HTTP/1.0
// request cannot be trusted to frame its body; answer 400 and close.
bool Connection::framing_is_sound(const boost::beast::http::request_header<>& head) {
  // Names compare without case, so "host" and "HOST" count together; a request with no Host passes
  // this check.
  size_t hosts = 0;
  bool transfer_encoding = false;
  for (const auto& field : head) {
    if (ascii_iequals(field.name_string(), "Host")) ++hosts;
    if (ascii_iequals(field.name_string(), "Transfer-Encoding")) transfer_encoding = true;
  }
  if (hosts > 1) return false;
  if (transfer_encoding && head.version() < 11) return false;
  return true;
}

void Connection::send_plain_error(unsigned status) {
  // A bare head with no body; every caller returns nullptr afterwards, so the connection closes as
  // announced, and a failed write changes nothing.
  std::string text = status == 431 ? "HTTP/1.1 431 Request Header Fields Too Large\r\n" : "HTTP/1.1 400 Bad Request\r\n";
  text += "Content-Length: 0\r\nConnection: close\r\n\r\n";
  boost::beast::error_code ec;
  stream_.paced(server_->limits.progress_timeout, server_->limits.min_rate, server_->limits.rate_window);
  stream_.write_all(text.data(), text.size(), ec);
}

void Connection::wait_until_released() {
  std::unique_lock lock(mutex_);
  // Three wake reasons: release, an abort, or an answer handed back from another thread.
  released_cv_.wait(lock, [&] { return released_ || aborted_ || handed_request_ != nullptr; });
}

void Connection::release(bool keep_alive) {
  // Makes later read_body calls fail, so a handler cannot consume bytes of the next request after
  // answering.
  answered_ = true;
  peer_clock_.stop();
  {
    std::lock_guard lock(mutex_);
    released_ = true;
    // An aborted connection never stays open, whatever the answer allowed.
    keep_alive_ = keep_alive && !aborted_;
  }
  released_cv_.notify_all();
}

void Connection::abort() {
  {
    std::lock_guard lock(mutex_);
    aborted_ = true;
  }
  ::shutdown(fd_, SHUT_RDWR);
  released_cv_.notify_all();
}

// Half-closes so the answer is followed by FIN while reading goes on, then drops input until one
// second passes, 4 MiB are dropped, or the peer closes or errs.
void Connection::linger() {
  ::shutdown(fd_, SHUT_WR);
  const auto deadline = std::chrono::steady_clock::now() + kLingerTime;
  size_t dropped = 0;
  char sink[16384];
  while (dropped < kLingerBytes) {
    // Each read waits only for the time left before the deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    stream_.plain(left);
    boost::beast::error_code ec;
    const size_t n = stream_.read_some(boost::asio::buffer(sink), ec);
    if (ec || n == 0) break;
    dropped += n;
  }
}

void Connection::write_continue_once() {
  // At most once per request: the flag is cleared before the write, and the write's error is not
  // reported here.
  if (!continue_expected_) return;
  continue_expected_ = false;
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  boost::beast::error_code ec;
  stream_.write_all(kContinue.data(), kContinue.size(), ec);
}

Result<size_t> Connection::read_body(std::span<char> out) {
  if (answered_) return fail("io", "the request was answered");
  if (!parser_ || parser_->is_done() || out.empty()) return size_t{0};
  if (body_read_ >= body_limit_) return fail("too_large", "request body over its limit");
  // Example: limit 1000 with 900 read and a 4096-byte span asks for 100 bytes.
  const size_t want = static_cast<size_t>(std::min<uint64_t>(out.size(), body_limit_ - body_read_));
  write_continue_once();
  for (;;) {
    // The parser's buffer_body points into the caller's span, so body bytes land directly in out;
    // afterwards body.size is what stayed unfilled, and want minus it is the count received.
    auto& body = parser_->get().body();
    body.data = out.data();
    body.size = want;
    boost::beast::error_code ec;
    http::read_some(stream_, buffer_, *parser_, ec);
    const size_t got = want - body.size;
    body.data = nullptr;
    body.size = 0;
    // need_buffer only means the span is full.
    if (ec == http::error::need_buffer) ec = {};
    if (ec == http::error::body_limit) return fail("too_large", "request body over its limit");
    if (ec) return fail("io", ec.message());
    // A pass that parsed only framing, such as a chunk header, yields no bytes; loop until body
    // bytes arrive or the message ends.
    if (got > 0 || parser_->is_done()) {
      body_read_ += got;
      return got;
    }
  }
}

// body_limit_ alone bounds a declared Content-Length, since read_request leaves the parser's own
// limit at its maximum.
void Connection::set_body_limit(uint64_t bytes) {
  body_limit_ = bytes;
  // Beast enforces the limit on chunked bodies; it may only change before
  // any body byte was parsed.
  if (parser_ && body_read_ == 0 && !parser_->is_done()) parser_->body_limit(bytes);
}

bool Connection::body_finished() const { return parser_ && parser_->is_done(); }

bool Connection::peer_gone() const {
  if (aborted_) return true;
  // A zero-timeout probe that never blocks; POLLRDHUP reports a peer that closed its sending side.
  pollfd pfd{fd_, POLLIN | POLLRDHUP, 0};
  if (::poll(&pfd, 1, 0) <= 0) return false;
  if ((pfd.revents & (POLLHUP | POLLERR)) != 0) return true;
  if ((pfd.revents & (POLLIN | POLLRDHUP)) == 0) return false;
  // Readable: bytes still to come, or the end of the peer's stream.
  char byte;
  const ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // A peek of 0 means the peer closed; EAGAIN means the readiness passed, and any other error
  // counts as gone. Peeked bytes stay queued for the parser.
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// True when enough body bytes wait to be read without blocking: the smaller of stall_bytes and the
// Content-Length left, counted over buffer_ and the kernel queue. Example: stall_bytes 65536 with
// 100 bytes left needs 100. A pending 100 Continue counts as arrived, since the client may hold
// its body until it gets one.
bool Connection::arrived() const {
  if (!parser_ || parser_->is_done() || continue_expected_) return true;
  uint64_t need = server_->limits.stall_bytes;
  if (const auto rest = parser_->content_length_remaining()) need = std::min<uint64_t>(need, *rest);
  int queued = 0;
  if (::ioctl(fd_, FIONREAD, &queued) != 0 || queued < 0) queued = 0;
  return buffer_.size() + static_cast<uint64_t>(queued) >= need;
}

PeerClock::Clock::duration Connection::stalled_for(uint64_t serial) const {
  // A watch of an earlier request reads as no stall.
  if (serial != serial_) return PeerClock::Clock::duration::zero();
  return peer_clock_.stalled_for(PeerClock::Clock::now());
}

bool Connection::cut(uint64_t serial) {
  {
    std::lock_guard lock(mutex_);
    // Cuts only the request the watch was made for, and only before its release; after that an
    // abort would hit an answer already sent or the next request.
    if (serial != serial_ || released_ || aborted_) return false;
    aborted_ = true;
  }
  // Reset at close rather than a FIN queued behind an answer the peer never
  // reads: the peer learns at once, and the kernel drops what it buffered.
  const struct ::linger reset{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::shutdown(fd_, SHUT_RDWR);
  released_cv_.notify_all();
  return true;
}

void Connection::set_waiting_on_program(uint64_t serial, bool waiting) {
  // A stale serial changes nothing.
  if (serial == serial_) peer_clock_.set_paused(waiting);
}

bool Connection::waiting_on_program(uint64_t serial) const { return serial == serial_ && peer_clock_.paused(); }

Result<void> Connection::send_response(Request::Impl& request, Response& response) {
  const bool head = request.method == "HEAD";
  bool bodyless = head || status_has_no_body(response.status);
  // Keep-alive needs the whole request body consumed; unread body bytes would otherwise be parsed
  // as the next head.
  bool keep_alive = request.client_keep_alive && body_finished() && !aborted_;

  http::response_header<> header;
  header.version(request.version);
  header.result(response.status);
  try {
    for (const auto& h : response.headers) header.insert(h.name, h.value);
  } catch (const std::exception&) {
    // A field Beast cannot hold (a value over 64 KiB): nothing was sent
    // yet, so the client still gets an answer.
    response = internal_error_response();
    header = {};
    header.version(request.version);
    header.result(response.status);
    for (const auto& h : response.headers) header.insert(h.name, h.value);
  }
  header.set(http::field::date, http_date());

  // A streamed answer may have no known length; a buffered body always has one.
  const std::optional<uint64_t> length =
      response.stream ? response.stream_length : std::optional<uint64_t>(response.body.size());
  bool chunked = false;
  // Unknown length: chunked for 1.1, no framing for HEAD, and for 1.0 the close of the connection
  // marks the end.
  if (!status_has_no_body(response.status)) {
    if (length) {
      header.set(http::field::content_length, std::to_string(*length));
    } else if (request.version == 11) {
      if (!head) {
        header.set(http::field::transfer_encoding, "chunked");
        chunked = true;
      }
    } else if (!head) {
      keep_alive = false;  // HTTP/1.0: the end of the connection ends the body
    }
  }
  // 1.1 keeps alive by default and 1.0 does not, so each gets the header only where it differs
  // from its default.
  if (!keep_alive) {
    header.set(http::field::connection, "close");
  } else if (request.version == 10) {
    header.set(http::field::connection, "keep-alive");
  }

  std::ostringstream serialised;
  serialised << header;
  std::string head_text = serialised.str();
  if (head_text.size() > kResponseHeadLimit) {
    // Nothing was sent: answer 500 rather than a head no client reads.
    response = internal_error_response();
    // The 500 has a body, so after the swap only HEAD stays bodyless.
    bodyless = head;
    http::response_header<> small;
    small.version(request.version);
    small.result(response.status);
    for (const auto& h : response.headers) small.insert(h.name, h.value);
    small.set(http::field::date, http_date());
    small.set(http::field::content_length, std::to_string(response.body.size()));
    if (!keep_alive) small.set(http::field::connection, "close");
    std::ostringstream again;
    again << small;
    head_text = again.str();
    chunked = false;
  }
  // The answer is written under the progress and rate limits, not under whatever regime the body
  // reads left.
  stream_.paced(server_->limits.progress_timeout, server_->limits.min_rate, server_->limits.rate_window);
  boost::beast::error_code ec;
  Result<void> sent;
  if (!stream_.write_all(head_text.data(), head_text.size(), ec)) {
    sent = fail("io", ec.message());
  } else if (!bodyless) {
    try {
      sent = write_body(response, chunked, keep_alive);
    } catch (const std::exception& e) {
      // The answer has begun: the only honest end is a broken connection.
      sent = fail("io", e.what());
    }
  }
  if (!sent) {
    keep_alive = false;
    ::shutdown(fd_, SHUT_RDWR);  // the framing is broken: the client must see the connection fail
  }
  // Runs on every path: it wakes the connection thread, stops the peer clock and decides whether
  // another request follows.
  release(keep_alive);
  return sent;
}

// With a known length it asks for at most what remains and fails if the source ends early.
// Example: 300000 bytes go out as 262144 and then 37856.
Result<void> Connection::write_body(Response& response, bool chunked, bool& keep_alive) {
  boost::beast::error_code ec;
  if (!response.stream) {
    if (!stream_.write_all(response.body.data(), response.body.size(), ec)) return fail("io", ec.message());
    return {};
  }
  std::vector<char> buffer(kStreamChunk);
  std::optional<uint64_t> remaining = response.stream_length;
  for (;;) {
    size_t want = buffer.size();
    if (remaining) {
      if (*remaining == 0) break;
      want = static_cast<size_t>(std::min<uint64_t>(want, *remaining));
    }
    auto got = response.stream->read(std::span(buffer.data(), want));
    if (!got) return got.error();
    if (*got == 0) {
      if (remaining) return fail("io", "body ended before its announced length");
      break;
    }
    if (chunked) {
      char size_line[32];
      // The chunk size in hex: 262144 bytes give "40000\r\n".
      const int n = std::snprintf(size_line, sizeof size_line, "%zx\r\n", *got);
      if (!stream_.write_all(size_line, static_cast<size_t>(n), ec)) return fail("io", ec.message());
    }
    if (!stream_.write_all(buffer.data(), *got, ec)) return fail("io", ec.message());
    if (chunked && !stream_.write_all("\r\n", 2, ec)) return fail("io", ec.message());
    if (remaining) *remaining -= *got;
  }
  if (chunked && !stream_.write_all("0\r\n\r\n", 5, ec)) return fail("io", ec.message());
  // Neither a length nor chunking (HTTP/1.0): only closing the connection marks the end.
  if (!response.stream_length && !chunked) keep_alive = false;
  return {};
}

// --- Request ---------------------------------------------------------------

Request::Request(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Request::Request(Request&&) noexcept = default;
Request& Request::operator=(Request&&) noexcept = default;

Request::~Request() {
  // A Request dropped without an answer frees the connection and closes it after this request.
  if (impl_ && !impl_->responded) impl_->connection->release(false);
}

const std::string& Request::method() const { return impl_->method; }
const std::string& Request::target() const { return impl_->target; }
const Headers& Request::headers() const { return impl_->headers; }
std::optional<uint64_t> Request::declared_length() const { return impl_->declared_length; }
BodyReader& Request::body() { return impl_->body; }

std::optional<std::string_view> Request::header(std::string_view name) const {
  for (const auto& h : impl_->headers) {
    if (ascii_iequals(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}


// A moved-from Request counts as answered.
bool Request::responded() const { return !impl_ || impl_->responded; }

bool Request::peer_gone() const { return impl_ && impl_->connection->peer_gone(); }

// A moved-from Request counts as arrived, so a caller waiting on it does not wait.
bool Request::arrived() const { return !impl_ || impl_->connection->arrived(); }

// A watch holds a weak reference and the serial, so it neither keeps the connection alive nor acts
// on a later request.
RequestWatch Request::watch() const {
  RequestWatch watch;
  if (impl_) {
    watch.connection_ = impl_->connection;
    watch.serial_ = impl_->serial;
  }
  return watch;
}

// --- RequestWatch ------------------------------------------------------------

std::chrono::steady_clock::duration RequestWatch::stalled_for() const {
  const auto connection = connection_.lock();
  // A connection already destroyed reads as no stall.
  return connection ? connection->stalled_for(serial_) : std::chrono::steady_clock::duration::zero();
}

bool RequestWatch::cut() const {
  const auto connection = connection_.lock();
  return connection && connection->cut(serial_);
}

bool RequestWatch::waiting_on_program() const {
  const auto connection = connection_.lock();
  return connection && connection->waiting_on_program(serial_);
}

void RequestWatch::set_waiting_on_program(bool waiting) const {
  if (const auto connection = connection_.lock()) connection->set_waiting_on_program(serial_, waiting);
}

// Marks the request answered and passes its Impl with the answer to the connection thread; the
// local shared_ptr keeps the connection alive while impl_ is moved out in the same call.
void Request::respond_on_connection(Response response) {
  if (!impl_ || impl_->responded) return;
  impl_->responded = true;
  const std::shared_ptr<Connection> connection = impl_->connection;
  connection->hand_back(std::move(impl_), std::move(response));
}

// Writes the answer on the calling thread; a second answer fails with io, and no other answer path
// runs after the flag is set.
Result<void> Request::respond(Response response) {
  if (!impl_) return fail("io", "the request was answered already");
  if (impl_->responded) return fail("io", "the request was answered already");
  impl_->responded = true;
  return impl_->connection->send_response(*impl_, response);
}

// --- BodyReader ------------------------------------------------------------

Result<size_t> BodyReader::read(std::span<char> out) { return connection_->read_body(out); }
void BodyReader::set_limit(uint64_t bytes) { connection_->set_body_limit(bytes); }
bool BodyReader::finished() const { return connection_->body_finished(); }

}  // namespace velumora::server
