// The one reader of request bodies. Every route that takes a body reads it
// here, under one limit rule: a declared length over the limit is refused
// before anything is read, and a body that goes beyond the limit (declared
// or not, chunked included) is refused once that shows. No memory is ever
// reserved from a declared length: a body grows only as its bytes arrive.
//
// It reads into memory for the routes that parse a body, and streams into
// an open file for chunked writes and uploads, through one 8 KiB buffer, so
// a chunk is never held whole. What a failure is answered with is each
// route's own: the reader only says which rule failed.
//
// Runs on the request's own thread; reading consumes the body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "server/http_server.h"

namespace velumora::http {

enum class BodyError {
  kTooLarge,  // declared over the limit, or more bytes than the limit arrived
  kLength,    // the body ended at another length than it declared
  kRead,      // the connection failed or stalled
  kWrite,     // the file could not be written (the cause in BodyFailure)
};

struct BodyFailure {
  BodyError error = BodyError::kRead;
  Error cause;  // of a failed write: "disk_full" or "io" (base/files.h)
};

// The first half of the rule, for callers that must refuse a body before
// they touch anything else: true when a length was declared and it is over
// `limit`.
bool is_declared_too_large(std::optional<uint64_t> declared, uint64_t limit);

// The whole body, at most `limit` bytes.
Result<std::string, BodyFailure> read_body(server::BodyReader& body, std::optional<uint64_t> declared,
                                           uint64_t limit);

// The same into `bytes`, which is emptied first but keeps its capacity: a
// caller that hands the same string back for each body writes into memory
// it has touched already rather than into fresh pages. Nothing is reserved
// from the declared length here either. On failure `bytes` holds what
// arrived.
Result<void, BodyFailure> read_body(server::BodyReader& body, std::optional<uint64_t> declared, uint64_t limit,
                                    std::string& bytes);

// The whole body, at most `limit` bytes, written to the open file `fd` as it
// arrives; answers the number of bytes written. On failure part of the body
// may be in the file.
Result<uint64_t, BodyFailure> read_body(server::BodyReader& body, std::optional<uint64_t> declared, uint64_t limit,
                                        int fd);

}  // namespace velumora::http
