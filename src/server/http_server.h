// The loopback HTTP/1.1 server: a listener that parses requests and hands
// them, one by one, to whoever calls HttpServer::next().
//
// Each connection has its own thread, which parses one request at a time
// and waits until that request was answered before it parses the next
// (keep-alive only when the request's body was read to its end). The time
// limits of ServerLimits apply to every read and send. A Request
// owns its place on the connection: its body is read as a stream, and its
// response may be sent from any thread, exactly once. A Request dropped
// without a response closes its connection.
//
// The response is framed here: Content-Length when the length is known,
// chunked otherwise, a Date header, and no body for HEAD requests or for
// the statuses 1xx, 204 and 304. A streamed body that ends before its
// announced length aborts the connection; it is never padded.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velumora::server {

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

// A response body produced piece by piece (a file, a proxied download).
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Fills up to out.size() bytes and returns how many; 0 at the end. An
  // error aborts the connection.
  virtual Result<size_t> read(std::span<char> out) = 0;
};

// Streams an open file from its current position; takes ownership of `fd`.
std::unique_ptr<BodyStream> file_body_stream(int fd);

struct Response {
  uint16_t status = 200;
  Headers headers;       // sent in this order, before the framing headers
  std::string body;      // the body, unless `stream` is set
  std::unique_ptr<BodyStream> stream;
  std::optional<uint64_t> stream_length;  // Content-Length of `stream`, when known
};

// 500 with the plain body "500": the answer to a request whose handling
// failed unexpectedly.
Response internal_error_response();

// The largest response head the server sends. Beast keeps each field in
// 16-bit offsets (a value and its CRLF within 65,535 bytes); the whole head
// is held to the size the server accepts for a request's head.
inline constexpr size_t kResponseFieldLimit = 65533;
inline constexpr size_t kResponseHeadLimit = 65536;

// Limits of the server, all injectable so that tests of slow peers run in
// well under a second. A slow or idle local process must never lock the
// window out: heads have a deadline, bodies and answers a pace, and at the
// connection cap the idlest connection makes room.
struct ServerLimits {
  size_t header_bytes = 65536;   // request line and headers together
  size_t max_connections = 256;  // open connections; at the cap the one idle longest is closed
  // Connections the system holds until the listener takes them. Local
  // peers that reconnect as fast as the cap evicts them keep a backlog of
  // 128 full, and the window's connection attempt is then dropped and
  // retried only a second later; 1024 holds several hundred such peers.
  int listen_backlog = 1024;
  // Waiting for the first byte of a request (a new or kept-alive connection).
  std::chrono::milliseconds idle_timeout{60000};
  // From its first byte, the whole head of a request must arrive within this.
  std::chrono::milliseconds head_timeout{10000};
  // Reading a body or sending an answer: no progress for this long ends it,
  std::chrono::milliseconds progress_timeout{10000};
  // and so does less than `min_rate` bytes a second over `rate_window` of
  // waiting on the peer.
  uint64_t min_rate = 1024;
  std::chrono::milliseconds rate_window{30000};
  uint64_t default_body_limit = 4194304;  // until a route sets its own

  // The gate's request slots: admitted requests in progress at once, and
  // how many of them may be calls of the remote service (so that a service
  // that stops answering never takes the last slots from the window).
  size_t request_slots = 96;
  size_t proxy_slots = 64;
  // How many of them may hold requests admitted before their body had
  // arrived; the others stay for requests ready to be served, so that
  // bodies trickled in never fill every slot.
  size_t body_wait_slots = 84;
  // While a request waits for a slot, an admitted one whose peer moved
  // fewer than `stall_bytes` over `stall_window` of waiting on it is cut.
  // Only time spent waiting on the peer counts (RequestWatch).
  uint64_t stall_bytes = 1024;
  std::chrono::milliseconds stall_window{2000};
  // Once a request has waited this long for its slot, a peer stalled this
  // long is cut for it: peers that reconnect as soon as they are cut would
  // otherwise hold every slot for a whole window each time.
  std::chrono::milliseconds pressed_stall_window{500};
};

class Connection;

// The request body as a stream of the length the client declared (or until
// the last chunk of a chunked body).
class BodyReader {
 public:
  // Reads up to out.size() bytes; 0 once the body has ended. Fails when the
  // client goes away or stalls, or when the body goes beyond the limit.
  Result<size_t> read(std::span<char> out);
  // Largest body this request may have; bytes beyond it fail the read.
  void set_limit(uint64_t bytes);
  // True once the whole body has been read (at once for requests without one).
  bool finished() const;

  explicit BodyReader(Connection* connection) : connection_(connection) {}

 private:
  Connection* connection_;
};

// What another thread may see of a request in progress, and do to it: for
// the gate, which judges which admitted request holds its slot for nothing.
// Cheap to copy. Once its request is done it sees nothing and cuts nothing,
// whatever the connection serves next.
class RequestWatch {
 public:
  RequestWatch() = default;
  // The time the request has spent waiting on its peer since the peer last
  // moved `stall_bytes` (ServerLimits) of body or answer. Zero while the
  // request is not waiting on its peer right now (it works, or waits on the
  // program or on a remote service), while it is marked as waiting on the
  // program, and once it is done.
  std::chrono::steady_clock::duration stalled_for() const;
  // Ends the request's connection as a deadline does: its reads and sends
  // fail at once, and the peer sees the connection closed. False when the
  // request was done already.
  bool cut() const;
  // Marks the time the request waits on the program's own resources, during
  // which it is never stalled. On the request's own thread.
  void set_waiting_on_program(bool waiting) const;
  bool waiting_on_program() const;

 private:
  friend class Request;
  std::weak_ptr<Connection> connection_;
  uint64_t serial_ = 0;
};

class Request {
 public:
  Request(Request&&) noexcept;
  Request& operator=(Request&&) noexcept;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;
  ~Request();

  const std::string& method() const;
  // The request target exactly as sent: path and query.
  const std::string& target() const;
  const Headers& headers() const;
  // Value of the first header of that name (ASCII case-insensitive).
  std::optional<std::string_view> header(std::string_view name) const;
  // The Content-Length the client declared, absent without one.
  std::optional<uint64_t> declared_length() const;
  BodyReader& body();

  // Sends the response. Callable once, from any thread. Fails when the
  // connection is gone; the request is answered (and released) either way.
  Result<void> respond(Response response);

  // Hands the response to the request's own connection thread, which sends
  // it; returns at once. For the gate, which must never wait on a peer.
  void respond_on_connection(Response response);

  // True once respond or respond_on_connection was called.
  bool responded() const;

  // True when the client is known to have gone: its connection failed, or
  // it closed its side with nothing left to read (an unread body or a
  // pipelined request is no sign). Does not wait and consumes nothing; for
  // handlers that wait on the program before they work.
  bool peer_gone() const;

  // A handle on this request for other threads; see RequestWatch.
  RequestWatch watch() const;

  // True when its peer holds up nothing of the request: it has no body
  // still to come, or at least `stall_bytes` of the body (all of a shorter
  // rest) is ready to be read, or the peer waits for "100 Continue". For the
  // gate, before the request is handed to a thread; consumes nothing.
  bool arrived() const;

 private:
  friend class HttpServer;
  friend class Connection;
  struct Impl;
  explicit Request(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class HttpServer {
 public:
  // Binds a listening socket on host:port (port 0: any free port) with
  // address reuse and the limits' backlog, and starts the listener thread.
  static Result<std::shared_ptr<HttpServer>> bind(std::string_view host, uint16_t port, ServerLimits limits = {});

  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  uint16_t port() const;
  const ServerLimits& limits() const;

  // What the server has taken up so far, so that tests and benchmarks can
  // wait for it rather than for time to pass: the open connections that
  // are idle (waiting for a request, or still receiving its head: those the
  // cap may close), and the requests parsed and queued since the start, in
  // the order next() hands them out.
  size_t idle_connections() const;
  uint64_t requests_received() const;

  // The next parsed request, in arrival order; blocks. Empty once the
  // server was shut down.
  std::optional<Request> next();

  // Stops listening, ends the queue (waiting callers of next() get
  // nothing) and closes every connection that is not answering a request.
  // Requests already handed out can still respond; their sends then fail.
  // Returns once the listener and all connection threads have ended.
  void shutdown();

  struct State;

 private:
  explicit HttpServer(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace velumora::server
