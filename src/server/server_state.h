// Shared state of one HttpServer: its listening socket, the closeable queue
// of parsed requests and the count of live connections. Internal.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "server/http_server.h"

namespace velumora::server {

struct HttpServer::State {
  ServerLimits limits;
  int listen_fd = -1;
  int wake_fd = -1;
  uint16_t port = 0;
  std::thread listener;

  std::mutex mutex;
  std::condition_variable queue_cv;        // a request arrived, or closed
  std::condition_variable connections_cv;  // a connection ended
  std::deque<Request> queue;
  bool closed = false;
  std::vector<std::weak_ptr<Connection>> connections;
  size_t live_connections = 0;
  uint64_t received = 0;  // requests queued since the start

  ~State();

  // Queues a parsed request; false (and the request dropped) once closed.
  bool enqueue(Request request);
  bool is_closed();
  void connection_ended();
};

}  // namespace velumora::server
