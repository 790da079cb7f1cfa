// GET "/__desktop/photos/decoded": an original as raw RGBA pixels of exactly
// the requested size, upright and in the requested colour space. The route
// reads and checks the query, asks `fetch` for the original's bytes, runs
// the preview pipeline (photos/decode/preview) and maps its result to the
// reply. Runs on the request's thread and waits for the shared pool.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "memory/budget.h"
#include "photos/decode/preview.h"
#include "pool/thread_pool.h"
#include "server/http_server.h"

namespace velumora::photos {

// An original's bytes with whatever keeps them counted (a read-ahead
// reservation or a byte-budget guard, and for a whole read the charge in
// the program's memory budget); dropping `hold` and `charge` releases them.
struct OriginalBytes {
  std::string bytes;
  std::shared_ptr<void> hold;
  memory::MemoryCharge charge;
};

// Why an original's bytes could not be had.
enum class OriginalFailure {
  kMissing,      // no record for the id, or the read failed (any error)
  kUnsupported,  // nothing read ahead and the recorded size is over the whole-read limit
  kBusy,         // the memory budget had no room for the bytes within its time-out
};

// The route's one look into the library: the bytes of the original of a
// valid photo id. Called on the request's thread; may block (read-ahead
// wait, byte budget, volume lock).
using FetchOriginal = std::function<Result<OriginalBytes, OriginalFailure>(std::string_view photo_id)>;

// The reply to a GET of "/__desktop/photos/decoded" with `query` (still
// percent-encoded). Errors are {"error": code}: 400 "bad_request", 404
// "missing", 415 "unsupported", 503 "busy". `pool` is the shared
// data-parallel pool; without one the preview answers 500 "io". The
// preview's buffers are taken from `budget` (none: counted nowhere) once
// its plan is known and before the first is allocated, together with the
// original's bytes; the pixels' share travels with the reply's body. A
// preview that cannot have them within the budget's time-out is 503
// "busy".
server::Response serve_decoded_photo(std::string_view query, const FetchOriginal& fetch, pool::ThreadPool* pool,
                                     const decode::PreviewLimits& limits = {},
                                     memory::MemoryBudget* budget = nullptr);

}  // namespace velumora::photos
