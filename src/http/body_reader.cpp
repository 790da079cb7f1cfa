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

// The limit rule, once for every form of the reader.
Result<uint64_t, BodyFailure> read_into(server::BodyReader& body, std::optional<uint64_t> declared, uint64_t limit,
                                        const BodySink& sink) {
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

Result<HeldBody, BodyFailure> read_held_body(server::BodyReader& body, std::optional<uint64_t> declared,
                                             uint64_t limit, memory::MemoryBudget& budget) {
  if (is_declared_too_large(declared, limit)) return BodyFailure{BodyError::kTooLarge, {}};
  HeldBody held;
  if (declared && *declared > memory::kSmallBuffer) {
    auto charge = budget.take(*declared);
    if (!charge) return BodyFailure{BodyError::kBusy, {}};
    held.charge = std::move(*charge);
  }
  auto read = read_into(body, declared, limit, [&](std::string_view part) -> Result<void> {
    if (held.charge.bytes() == 0 && held.bytes.size() + part.size() > memory::kSmallBuffer) {
      // An undeclared body past the small size: the most it may grow to.
      auto charge = budget.take(limit);
      if (!charge) return fail("busy");
      held.charge = std::move(*charge);
    }
    held.bytes.append(part);
    return {};
  });
  if (!read) {
    if (read.error().error == BodyError::kWrite) return BodyFailure{BodyError::kBusy, {}};
    return read.error();
  }
  if (held.bytes.size() <= memory::kSmallBuffer) {
    held.charge.release();
  } else {
    held.charge.shrink_to(held.bytes.size());
  }
  return held;
}

Result<uint64_t, BodyFailure> read_body_to(server::BodyReader& body, std::optional<uint64_t> declared, uint64_t limit,
                                           const BodySink& sink) {
  return read_into(body, declared, limit, sink);
}

Result<uint64_t, BodyFailure> read_body(server::BodyReader& body, std::optional<uint64_t> declared, uint64_t limit,
                                        int fd) {
  return read_into(body, declared, limit, [&](std::string_view part) { return write_all(fd, part, "request body"); });
}

Result<void, BodyFailure> RequestBody::read_into(uint64_t limit, std::string& bytes) {
  return read_body(body_, declared_, limit, bytes);
}

Result<uint64_t, BodyFailure> RequestBody::read_to_file(uint64_t limit, int fd) {
  return read_body(body_, declared_, limit, fd);
}

}  // namespace velumora::http
