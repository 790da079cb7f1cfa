// GET "/__desktop/photos/decoded": an original as raw RGBA pixels of exactly
// the requested size, upright and in the requested colour space. The route
// reads and checks the query, asks `fetch` for the original's bytes, runs
// the preview pipeline (photos/decode/preview) and maps its result to the
// reply. Runs on the request's thread and waits for the shared pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "memory/budget.h"
#include "photos/decode/preview.h"
#include "photos/originals.h"
#include "pool/thread_pool.h"
#include "server/http_server.h"

namespace velumora::desktop_api {

// The reply to a GET of "/__desktop/photos/decoded" with `query` (still
// percent-encoded). Errors are {"error": code}: 400 "bad_request", 404
// "missing", 415 "unsupported", 503 "busy". `pool` is the shared
// data-parallel pool; without one the preview answers 500 "io". The
// preview's buffers are taken from `budget` (none: counted nowhere) once
// its plan is known and before the first is allocated, together with the
// original's bytes; the pixels' share travels with the reply's body. A
// preview that cannot have them within the budget's time-out is 503
// "busy".
server::Response serve_decoded_photo(std::string_view query, const photos::FetchOriginal& fetch, pool::ThreadPool* pool,
                                     const photos::decode::PreviewLimits& limits = {},
                                     memory::MemoryBudget* budget = nullptr);

}  // namespace velumora::desktop_api
