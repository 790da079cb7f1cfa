// The one reader of request bodies. Every route that takes a body reads it
// here, under one limit rule: a declared length over the limit is refused
// before anything is read, and a body that goes beyond the limit (declared
// or not, chunked included) is refused once that shows. No memory is ever
// reserved from a declared length: a body grows only as its bytes arrive.
//
// It reads into memory for the routes that parse a body, and streams into
// an open file (chunked writes and uploads) or to a sink of the caller's
// (export pieces), through one 8 KiB buffer, so a chunk is never held
// whole. A body above memory::kSmallBuffer is read into memory only with
// its bytes taken from the program's memory budget first (read_held_body);
// smaller ones never wait. What a failure is answered with is each route's
// own: the reader only says which rule failed.
//
// Runs on the request's own thread; reading consumes the body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <functional>
#include <string_view>

#include "base/byte_source.h"
#include "base/result.h"
#include "memory/budget.h"
#include "server/http_server.h"

namespace velumora::http {

// The failures (BodyError, BodyFailure) and the declared-length check
// (is_declared_too_large) are base/byte_source.h's, which RequestBody
// below implements for the engines.

// The whole body, at most `limit` bytes, which must be at most
// memory::kSmallBuffer: small bodies are not counted in the memory budget.
Result<std::string, BodyFailure> read_body(server::BodyReader& body, std::optional<uint64_t> declared,
                                           uint64_t limit);

// The same into `bytes`, which is emptied first but keeps its capacity: a
// caller that hands the same string back for each body writes into memory
// it has touched already rather than into fresh pages. Nothing is reserved
// from the declared length here either. On failure `bytes` holds what
// arrived. Any limit: the caller has taken the memory of `limit` bytes
// from the budget already (a band does, with its other buffers).
Result<void, BodyFailure> read_body(server::BodyReader& body, std::optional<uint64_t> declared, uint64_t limit,
                                    std::string& bytes);

// A body in memory with the charge that counts it in the memory budget;
// the charge must live as long as the bytes.
struct HeldBody {
  std::string bytes;
  memory::MemoryCharge charge;
};

// The whole body, at most `limit` bytes. Up to memory::kSmallBuffer nothing
// is asked of `budget`; beyond it the bytes are taken before they are read:
// a declared length at once, before any byte; an undeclared body the whole
// limit once it passes kSmallBuffer, given back down to its size at the
// end. kBusy when the budget cannot give them within its time-out.
Result<HeldBody, BodyFailure> read_held_body(server::BodyReader& body, std::optional<uint64_t> declared,
                                             uint64_t limit, memory::MemoryBudget& budget);

// Where read_body_to hands each run of bytes as it arrives; a failure ends
// the read (kWrite, with the sink's error as the cause).
using BodySink = std::function<Result<void>(std::string_view bytes)>;

// The whole body, at most `limit` bytes, handed to `sink` as it arrives;
// answers the number of bytes handed on. On failure part of the body may
// have reached the sink.
Result<uint64_t, BodyFailure> read_body_to(server::BodyReader& body, std::optional<uint64_t> declared, uint64_t limit,
                                           const BodySink& sink);

// The whole body, at most `limit` bytes, written to the open file `fd` as it
// arrives; answers the number of bytes written. On failure part of the body
// may be in the file.
Result<uint64_t, BodyFailure> read_body(server::BodyReader& body, std::optional<uint64_t> declared, uint64_t limit,
                                        int fd);

// A request's body as the engines read it (base/byte_source.h), through
// the functions above. Borrows the body for the time of the request.
class RequestBody final : public ByteSource {
 public:
  RequestBody(server::BodyReader& body, std::optional<uint64_t> declared) : body_(body), declared_(declared) {}

  std::optional<uint64_t> declared_length() const override { return declared_; }
  Result<void, BodyFailure> read_into(uint64_t limit, std::string& bytes) override;
  Result<uint64_t, BodyFailure> read_to_file(uint64_t limit, int fd) override;

 private:
  server::BodyReader& body_;
  std::optional<uint64_t> declared_;
};

}  // namespace velumora::http
