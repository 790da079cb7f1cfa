#include "http/body_reader.h"

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "base/files.h"

namespace velumora::http {
namespace {

constexpr size_t kBufferBytes = 8192;

// Where the bytes go.
using Sink = std::function<Result<void>(std::string_view bytes)>;

// The limit rule, once for both forms of the reader.
Result<uint64_t, BodyFailure> read_into(server::BodyReader& body, std::optional<uint64_t> declared, uint64_t limit,
                                        const Sink& sink) {
  if (is_declared_too_large(declared, limit)) return BodyFailure{BodyError::kTooLarge, {}};
  // One byte past the limit is let through and shows a longer body; the
  // connection refuses more (a chunked body announcing more fails its read as
  // "too_large"). Stopping at the limit itself would refuse a chunked body of
  // exactly the limit, whose end is parsed only after its last byte.
  body.set_limit(limit < UINT64_MAX ? limit + 1 : limit);
  std::array<char, kBufferBytes> buffer;
  uint64_t total = 0;
  for (;;) {
    auto got = body.read(std::span(buffer.data(), buffer.size()));
    if (!got) {
      return BodyFailure{got.error().code == "too_large" ? BodyError::kTooLarge : BodyError::kRead, {}};
    }
    if (*got == 0) break;
    total += *got;
    if (total > limit) return BodyFailure{BodyError::kTooLarge, {}};
    if (auto written = sink(std::string_view(buffer.data(), *got)); !written) {
      return BodyFailure{BodyError::kWrite, written.error()};
    }
  }
  if (declared && *declared != total) return BodyFailure{BodyError::kLength, {}};
  return total;
}

}  // namespace

bool is_declared_too_large(std::optional<uint64_t> declared, uint64_t limit) { return declared && *declared > limit; }

Result<std::string, BodyFailure> read_body(server::BodyReader& body, std::optional<uint64_t> declared,
                                           uint64_t limit) {
  std::string bytes;
  if (auto read = read_body(body, declared, limit, bytes); !read) return read.error();
  return bytes;
}

Result<void, BodyFailure> read_body(server::BodyReader& body, std::optional<uint64_t> declared, uint64_t limit,
                                    std::string& bytes) {
  bytes.clear();
  auto read = read_into(body, declared, limit, [&](std::string_view part) -> Result<void> {
    bytes.append(part);
    return {};
  });
  if (!read) return read.error();
  return {};
}

Result<uint64_t, BodyFailure> read_body(server::BodyReader& body, std::optional<uint64_t> declared, uint64_t limit,
                                        int fd) {
  return read_into(body, declared, limit, [&](std::string_view part) { return write_all(fd, part, "request body"); });
}

}  // namespace velumora::http
