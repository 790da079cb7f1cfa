// One accepted connection of the loopback server and the state its requests
// share. Internal to the server: the only file outside server/ that sees
// Beast types is none.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "server/fd_stream.h"
#include "server/http_server.h"

namespace velumora::server {

struct Request::Impl {
  std::shared_ptr<Connection> connection;
  std::string method;
  std::string target;
  Headers headers;
  std::optional<uint64_t> declared_length;
  unsigned version = 11;  // 10 or 11
  bool client_keep_alive = true;
  bool responded = false;
  uint64_t serial = 0;  // of the connection's requests, from 1
  BodyReader body{nullptr};
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(int fd, std::shared_ptr<HttpServer::State> server);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The checks of a request head beyond the parser's. Pure (the fuzz
  // target of the request head calls them). True when a line of the raw
  // head, through its last line end, starts with a space or a tab.
  static bool has_obs_fold(std::string_view head);
  // One Host at most; no Transfer-Encoding before HTTP/1.1.
  static bool framing_is_sound(const boost::beast::http::request_header<>& head);

  // Thread body: parses requests one at a time, queues each, and waits for
  // its answer before parsing the next.
  void serve();

  // Wakes the connection thread and makes every blocked read or write on
  // the socket fail. Any thread.
  void abort();

  // True while the connection waits for a request or receives its head:
  // it may be closed to make room at the connection cap.
  bool is_idle() const { return idle_ && !aborted_; }
  std::chrono::steady_clock::time_point idle_since() const;
  // Aborts the connection if it is still idle; false when it is not.
  bool evict_if_idle();

  // For the request that currently owns the connection.
  Result<size_t> read_body(std::span<char> out);
  void set_body_limit(uint64_t bytes);
  bool body_finished() const;
  bool peer_gone() const;
  bool arrived() const;
  // For the watches of request `serial`; see RequestWatch.
  PeerClock::Clock::duration stalled_for(uint64_t serial) const;
  bool cut(uint64_t serial);
  void set_waiting_on_program(uint64_t serial, bool waiting);
  bool waiting_on_program(uint64_t serial) const;
  Result<void> send_response(Request::Impl& request, Response& response);
  // The request is done with the connection; `keep_alive` allows the next.
  void release(bool keep_alive);
  // The gate's answer, to be sent by the connection thread itself.
  void hand_back(std::unique_ptr<Request::Impl> request, Response response);

 private:
  enum class HeadCheck { kWhole, kFolded };
  std::unique_ptr<Request::Impl> read_request();
  HeadCheck read_head_bytes(boost::beast::error_code& ec);
  void send_plain_error(unsigned status);
  void wait_until_released();
  void send_handed_back();
  void linger();
  Result<void> write_body(Response& response, bool chunked, bool& keep_alive);
  void write_continue_once();

  const int fd_;
  std::shared_ptr<HttpServer::State> server_;
  FdStream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::buffer_body>> parser_;
  uint64_t body_limit_ = 0;
  uint64_t body_read_ = 0;
  bool continue_expected_ = false;

  std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  bool keep_alive_ = false;
  std::unique_ptr<Request::Impl> handed_request_;  // with handed_response_, from hand_back
  std::optional<Response> handed_response_;
  std::atomic<bool> idle_{false};
  std::atomic<std::chrono::steady_clock::rep> idle_since_{0};
  std::atomic<bool> answered_{false};
  std::atomic<bool> aborted_{false};
  std::atomic<uint64_t> serial_{0};  // of the request in progress, or the last one
  PeerClock peer_clock_;
};

}  // namespace velumora::server
