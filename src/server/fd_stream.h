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
#include <chrono>

namespace velumora::server {

class FdStream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}

  void set_read_timeout(std::chrono::milliseconds timeout) { read_timeout_ = timeout; }
  void set_write_timeout(std::chrono::milliseconds timeout) { write_timeout_ = timeout; }

  // Waits until `fd` can be read or the read time-out passes.
  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, boost::beast::error_code& ec) {
    ec = {};
    auto it = boost::asio::buffer_sequence_begin(buffers);
    const auto end = boost::asio::buffer_sequence_end(buffers);
    for (; it != end; ++it) {
      const boost::asio::mutable_buffer b(*it);
      if (b.size() == 0) continue;
      for (;;) {
        if (!wait(POLLIN, read_timeout_, ec)) return 0;
        const ssize_t n = ::recv(fd_, b.data(), b.size(), 0);
        if (n > 0) return static_cast<size_t>(n);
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

  // Sends all of `data` or fails; a peer that takes nothing for the write
  // time-out fails the send.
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
  size_t send_some(const void* data, size_t size, boost::beast::error_code& ec) {
    for (;;) {
      if (!wait(POLLOUT, write_timeout_, ec)) return 0;
      const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR || errno == EAGAIN) continue;
      ec = boost::beast::error_code(errno, boost::system::system_category());
      return 0;
    }
  }

  bool wait(short events, std::chrono::milliseconds timeout, boost::beast::error_code& ec) {
    pollfd pfd{fd_, events, 0};
    for (;;) {
      const int rc = ::poll(&pfd, 1, static_cast<int>(timeout.count()));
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
  std::chrono::milliseconds read_timeout_{60000};
  std::chrono::milliseconds write_timeout_{60000};
};

}  // namespace velumora::server
