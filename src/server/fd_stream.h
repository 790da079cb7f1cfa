// A blocking socket as a Beast SyncReadStream/SyncWriteStream, with time
// limits. Asio's blocking sockets ignore SO_RCVTIMEO (they poll again after
// EAGAIN), so this stream waits with poll() itself. Internal to the server.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/system/system_error.hpp>

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>

#include "server/peer_clock.h"

namespace velumora::server {

// How long the stream waits on its peer. Three regimes:
// - plain: each wait up to a fixed time (linger, the gate's short answers);
// - head: the first byte of a request may be awaited up to `idle`; from
//   that byte on the whole head must arrive within `whole`;
// - paced: no progress for `progress` ends the transfer, and so does less
//   than `min_rate` bytes a second averaged over `window` of waiting. Only
//   time spent waiting on the peer counts: time the caller spends on its
//   own source (a disk, an upstream) between calls never does. The paced
//   regime also keeps the request's PeerClock, when it has one.
class FdStream {
 public:
  using Clock = std::chrono::steady_clock;

  explicit FdStream(int fd) : fd_(fd) {}

  // The clock told of the peer's waits and bytes in the paced regime; null
  // for none. Must outlive the stream.
  void watch(PeerClock* clock) { clock_ = clock; }

  void plain(std::chrono::milliseconds timeout) {
    mode_ = Mode::kPlain;
    limit_ = timeout;
  }
  // `started`: bytes of this head have arrived already (pipelined).
  void head(std::chrono::milliseconds idle, std::chrono::milliseconds whole, bool started) {
    mode_ = Mode::kHead;
    limit_ = idle;
    head_whole_ = whole;
    head_deadline_.reset();
    if (started) head_deadline_ = Clock::now() + whole;
  }
  void paced(std::chrono::milliseconds progress, uint64_t min_rate, std::chrono::milliseconds window) {
    mode_ = Mode::kPaced;
    limit_ = progress;
    min_rate_ = min_rate;
    window_ = window;
    waited_ = Clock::duration::zero();
    moved_ = 0;
  }

  // Waits until `fd` can be read, within the current regime.
  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, boost::beast::error_code& ec) {
    ec = {};
    auto it = boost::asio::buffer_sequence_begin(buffers);
    const auto end = boost::asio::buffer_sequence_end(buffers);
    for (; it != end; ++it) {
      const boost::asio::mutable_buffer b(*it);
      if (b.size() == 0) continue;
      for (;;) {
        if (!wait(POLLIN, ec)) return 0;
        const ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
        if (n > 0) {
          moved(static_cast<size_t>(n));
          return static_cast<size_t>(n);
        }
        if (n == 0) {
          ec = boost::asio::error::eof;
          return 0;
        }
        if (errno == EINTR || errno == EAGAIN) continue;
        ec = boost::beast::error_code(errno, boost::system::system_category());
        return 0;
      }
    }
    return 0;
  }

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    boost::beast::error_code ec;
    const size_t n = read_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers, boost::beast::error_code& ec) {
    ec = {};
    auto it = boost::asio::buffer_sequence_begin(buffers);
    const auto end = boost::asio::buffer_sequence_end(buffers);
    for (; it != end; ++it) {
      const boost::asio::const_buffer b(*it);
      if (b.size() == 0) continue;
      return send_some(b.data(), b.size(), ec);
    }
    return 0;
  }

  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers) {
    boost::beast::error_code ec;
    const size_t n = write_some(buffers, ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
  }

  // Sends all of `data` or fails within the current regime.
  bool write_all(const void* data, size_t size, boost::beast::error_code& ec) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
      const size_t n = send_some(p, size, ec);
      if (ec) return false;
      p += n;
      size -= n;
    }
    return true;
  }

 private:
  enum class Mode { kPlain, kHead, kPaced };

  size_t send_some(const void* data, size_t size, boost::beast::error_code& ec) {
    for (;;) {
      if (!wait(POLLOUT, ec)) return 0;
      const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n >= 0) {
        moved(static_cast<size_t>(n));
        return static_cast<size_t>(n);
      }
      if (errno == EINTR || errno == EAGAIN) continue;
      ec = boost::beast::error_code(errno, boost::system::system_category());
      return 0;
    }
  }

  void moved(size_t bytes) {
    if (mode_ == Mode::kHead && !head_deadline_) head_deadline_ = Clock::now() + head_whole_;
    moved_ += bytes;
    if (mode_ == Mode::kPaced && clock_ != nullptr) clock_->moved(bytes);
  }

  std::chrono::milliseconds wait_limit() const {
    if (mode_ == Mode::kHead && head_deadline_) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*head_deadline_ - Clock::now());
      return std::max(left, std::chrono::milliseconds(0));
    }
    return limit_;
  }

  // True when the peer fell below the rate over a whole window of waiting.
  bool too_slow() {
    if (mode_ != Mode::kPaced || waited_ < window_) return false;
    const double seconds = std::chrono::duration<double>(waited_).count();
    const bool slow = static_cast<double>(moved_) < static_cast<double>(min_rate_) * seconds;
    waited_ = Clock::duration::zero();
    moved_ = 0;
    return slow;
  }

  bool wait(short events, boost::beast::error_code& ec) {
    pollfd pfd{fd_, events, 0};
    for (;;) {
      if (too_slow()) {
        ec = boost::beast::error::timeout;
        return false;
      }
      const auto limit = wait_limit();
      const auto before = Clock::now();
      const bool clocked = mode_ == Mode::kPaced && clock_ != nullptr;
      if (clocked) clock_->wait_began(before);
      const int rc = ::poll(&pfd, 1, static_cast<int>(limit.count()));
      const auto after = Clock::now();
      if (clocked) clock_->wait_ended(after);
      waited_ += after - before;
      if (rc > 0) return true;  // ready, or an error the next call reports
      if (rc == 0) {
        ec = boost::beast::error::timeout;
        return false;
      }
      if (errno != EINTR) {
        ec = boost::beast::error_code(errno, boost::system::system_category());
        return false;
      }
    }
  }

  int fd_;
  Mode mode_ = Mode::kPlain;
  std::chrono::milliseconds limit_{60000};
  std::chrono::milliseconds head_whole_{10000};
  std::optional<Clock::time_point> head_deadline_;
  uint64_t min_rate_ = 0;
  std::chrono::milliseconds window_{30000};
  Clock::duration waited_{};
  uint64_t moved_ = 0;
  PeerClock* clock_ = nullptr;
};

}  // namespace velumora::server
