// What an engine sees of a request body: a source of bytes with the length
// it declared, read under one limit rule. The engines (files, export,
// photos) take a ByteSource and never a request; the layer that serves
// routes makes one of the request's body (http/body_reader.h, the one body
// reader, implements it). The rule: a declared length over the limit is
// refused before anything is read, and more bytes than the limit, or a
// length other than the declared one, fail the read once that shows. No
// memory is ever reserved from a declared length.
//
// Used on the request's own thread; reading consumes the source.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace velumora {

enum class BodyError {
  kTooLarge,  // declared over the limit, or more bytes than the limit arrived
  kLength,    // the body ended at another length than it declared
  kRead,      // the connection failed or stalled
  kWrite,     // the file or sink could not take the bytes (the cause in BodyFailure)
  kBusy,      // the memory budget could not give the body's bytes in time: nothing was read
};

struct BodyFailure {
  BodyError error = BodyError::kRead;
  Error cause;  // of a failed write: "disk_full" or "io" (base/files.h), or the sink's own
};

// The first half of the rule, for callers that must refuse a body before
// they touch anything else: true when a length was declared and it is over
// `limit`.
bool is_declared_too_large(std::optional<uint64_t> declared, uint64_t limit);

class ByteSource {
 public:
  virtual ~ByteSource() = default;

  // The length the sender declared, none when it declared none.
  virtual std::optional<uint64_t> declared_length() const = 0;

  // The whole body, at most `limit` bytes, into `bytes`, which is emptied
  // first but keeps its capacity. On failure `bytes` holds what arrived.
  // The caller has counted `limit` bytes in the memory budget already.
  virtual Result<void, BodyFailure> read_into(uint64_t limit, std::string& bytes) = 0;

  // The whole body, at most `limit` bytes, written to the open file `fd` as
  // it arrives; answers the number of bytes written. On failure part of the
  // body may be in the file.
  virtual Result<uint64_t, BodyFailure> read_to_file(uint64_t limit, int fd) = 0;
};

}  // namespace velumora
