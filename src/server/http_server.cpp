#include "server/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/detached_thread.h"
#include "server/connection.h"
#include "server/server_state.h"

namespace velumora::server {
namespace {

// Connection threads parse heads and send answers; their buffers are on the
// heap. Peers that reconnect as fast as they are evicted make and end these
// threads by the thousand, so their stacks must stay in glibc's cache.
constexpr size_t kConnectionThreadStack = 256 * 1024;

// A connection just accepted is idle until its head has been read: on a
// busy machine that takes a while even for a peer that sent it at once.
// Closing it then would fail a well-behaved request to make room for the
// next newcomer, so the cap waits rather.
constexpr auto kEvictionGrace = std::chrono::milliseconds(100);

// The open connection idle longest (waiting for a request, or still
// receiving its head) and idle for at least the grace, or null when every
// one has a request in progress or came just now.
std::shared_ptr<Connection> idlest_connection(HttpServer::State& state) {
  std::shared_ptr<Connection> idlest;
  const auto settled = std::chrono::steady_clock::now() - kEvictionGrace;
  for (const auto& weak : state.connections) {
    auto connection = weak.lock();
    if (!connection || !connection->is_idle() || connection->idle_since() > settled) continue;
    if (!idlest || connection->idle_since() < idlest->idle_since()) idlest = std::move(connection);
  }
  return idlest;
}

// At the cap, closes the idlest connection to make room for a new one. When
// none is idle, waits until one ends or becomes idle. False once closed.
bool make_room(HttpServer::State& state) {
  for (;;) {
    std::shared_ptr<Connection> victim;
    {
      std::lock_guard lock(state.mutex);
      if (state.closed) return false;
      if (state.live_connections < state.limits.max_connections) return true;
      victim = idlest_connection(state);
    }
    // The victim's thread ends on its own and gives its place back; the new
    // connection does not wait for that (waiting would slow accepting while
    // peers reconnect, and the listen backlog would overflow). Each new
    // connection still evicts one: an evicted connection is no longer idle.
    if (victim && victim->evict_if_idle()) return true;
    std::unique_lock lock(state.mutex);
    // Connections do not announce that they became idle: look again soon.
    state.connections_cv.wait_for(lock, std::chrono::milliseconds(20), [&] {
      return state.closed || state.live_connections < state.limits.max_connections;
    });
  }
}

void listen_loop(const std::shared_ptr<HttpServer::State>& state) {
  for (;;) {
    pollfd fds[2] = {{state->listen_fd, POLLIN, 0}, {state->wake_fd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    if (!make_room(*state)) return;
    const int fd = ::accept4(state->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors: give the open connections time to end.
        ::poll(nullptr, 0, 100);
      }
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto connection = std::make_shared<Connection>(fd, state);
    {
      std::lock_guard lock(state->mutex);
      std::erase_if(state->connections, [](const auto& weak) { return weak.expired(); });
      state->connections.push_back(connection);
      ++state->live_connections;
    }
    const bool started = start_detached_thread(kConnectionThreadStack, [connection, state] {
      try {
        connection->serve();
      } catch (...) {
        // Out of memory while parsing: this connection ends, the server
        // goes on.
        connection->abort();
      }
      state->connection_ended();
    });
    if (!started) state->connection_ended();  // the connection closes with its last reference
  }
}

}  // namespace

HttpServer::State::~State() {
  if (listen_fd >= 0) ::close(listen_fd);
  if (wake_fd >= 0) ::close(wake_fd);
}

bool HttpServer::State::enqueue(Request request) {
  {
    std::lock_guard lock(mutex);
    if (closed) return false;  // `request` is dropped outside the lock
    queue.push_back(std::move(request));
    ++received;
  }
  queue_cv.notify_one();
  return true;
}

bool HttpServer::State::is_closed() {
  std::lock_guard lock(mutex);
  return closed;
}

void HttpServer::State::connection_ended() {
  {
    std::lock_guard lock(mutex);
    --live_connections;
  }
  connections_cv.notify_all();
}

Result<std::shared_ptr<HttpServer>> HttpServer::bind(std::string_view host, uint16_t port, ServerLimits limits) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  const std::string host_text(host);
  const std::string port_text = std::to_string(port);
  if (const int rc = ::getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &found); rc != 0) {
    return fail("bind", ::gai_strerror(rc));
  }
  auto state = std::make_shared<State>();
  state->limits = limits;
  int last_errno = EADDRNOTAVAIL;
  for (addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last_errno = errno;
      continue;
    }
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, limits.listen_backlog) == 0) {
      state->listen_fd = fd;
      break;
    }
    last_errno = errno;
    ::close(fd);
  }
  ::freeaddrinfo(found);
  if (state->listen_fd < 0) return fail("bind", std::strerror(last_errno));

  sockaddr_storage bound{};
  socklen_t bound_length = sizeof bound;
  if (::getsockname(state->listen_fd, reinterpret_cast<sockaddr*>(&bound), &bound_length) != 0) {
    return fail("bind", std::strerror(errno));
  }
  state->port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                  : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  state->wake_fd = ::eventfd(0, EFD_CLOEXEC);
  if (state->wake_fd < 0) return fail("bind", std::strerror(errno));
  try {
    state->listener = std::thread([state] { listen_loop(state); });
  } catch (const std::system_error& e) {
    return fail("bind", e.what());
  }
  return std::shared_ptr<HttpServer>(new HttpServer(std::move(state)));
}

HttpServer::HttpServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

HttpServer::~HttpServer() { shutdown(); }

uint16_t HttpServer::port() const { return state_->port; }

const ServerLimits& HttpServer::limits() const { return state_->limits; }

size_t HttpServer::idle_connections() const {
  std::lock_guard lock(state_->mutex);
  size_t idle = 0;
  for (const auto& weak : state_->connections) {
    const auto connection = weak.lock();
    if (connection && connection->is_idle()) ++idle;
  }
  return idle;
}

uint64_t HttpServer::requests_received() const {
  std::lock_guard lock(state_->mutex);
  return state_->received;
}

std::optional<Request> HttpServer::next() {
  std::unique_lock lock(state_->mutex);
  state_->queue_cv.wait(lock, [&] { return !state_->queue.empty() || state_->closed; });
  if (state_->queue.empty()) return std::nullopt;
  Request request = std::move(state_->queue.front());
  state_->queue.pop_front();
  return request;
}

void HttpServer::shutdown() {
  std::deque<Request> dropped;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return;
    state_->closed = true;
    dropped.swap(state_->queue);
  }
  state_->queue_cv.notify_all();
  state_->connections_cv.notify_all();
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(state_->wake_fd, &one, sizeof one);
  if (state_->listener.joinable()) state_->listener.join();
  dropped.clear();
  // The listener has ended, so the list is complete.
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(state_->mutex);
    for (const auto& weak : state_->connections) {
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
    }
  }
  for (const auto& connection : open) connection->abort();
  open.clear();
  std::unique_lock lock(state_->mutex);
  state_->connections_cv.wait(lock, [&] { return state_->live_connections == 0; });
  ::close(state_->listen_fd);
  state_->listen_fd = -1;
}

}  // namespace velumora::server
