/*
 * Wraps an owned file descriptor as a BodyStream whose reads pass straight to read(2); zero means
 * the end, and destruction closes the descriptor.
 */
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "server/http_server.h"

namespace velumora::server {
namespace {

class FileBodyStream final : public BodyStream {
 public:
  explicit FileBodyStream(int fd) : fd_(fd) {}
  ~FileBodyStream() override { ::close(fd_); }
  FileBodyStream(const FileBodyStream&) = delete;
  FileBodyStream& operator=(const FileBodyStream&) = delete;

  Result<size_t> read(std::span<char> out) override {
    // A read interrupted by a signal is retried; any other error becomes an io failure.
    for (;;) {
      const ssize_t n = ::read(fd_, out.data(), out.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return fail("io", std::strerror(errno));
    }
  }

 private:
  int fd_;
};

}  // namespace

std::unique_ptr<BodyStream> file_body_stream(int fd) { return std::make_unique<FileBodyStream>(fd); }

}  // namespace velumora::server
