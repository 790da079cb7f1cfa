// The export ops under "/__desktop/export/": each reads its query and body
// by the protocol's rules, calls one function of the export writer and
// answers a JSON object, or the ExportError to send as {"error": code}.
// This file's table is the one list of the ops; "read" is a streaming
// route (desktop_api/streaming_routes.h). Runs on the request's thread and keeps no state of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "export/job.h"
#include "export/registry.h"
#include "export/save.h"
#include "pool/thread_pool.h"
#include "server/http_server.h"

namespace velumora::desktop_api {


// Largest bodies of the ops that read one.
inline constexpr uint64_t kOpenBodyLimit = 65536;
inline constexpr uint64_t kPatchBodyLimit = 65536;
inline constexpr uint64_t kColorBodyLimit = 1048576;
inline constexpr uint64_t kAppendBodyLimit = 1073741824;

// One request under "/__desktop/export/", as the dispatcher hands it on.
struct ExportCall {
  std::string_view op;      // the path after "/__desktop/export/", compared byte for byte
  std::string_view method;  // compared exactly
  std::string_view query;
  std::optional<uint64_t> declared_length;
  server::BodyReader& body;
  pool::ThreadPool* pool;  // the shared pool the band op runs on; none: 500 "io"
};

// Runs the op from the one table of export ops: an op name in no row is 404
// "not_found" whatever the method, a known op with another method 405
// "method_not_allowed".
// `folders` is what saving into a user folder needs.
Result<Json, exporting::ExportError> handle_export(exporting::ExportRegistry& registry,
                                                   const exporting::SaveFolders& folders, const ExportCall& call);

// {"ok": true}.
Json job_ok_reply();

}  // namespace velumora::desktop_api
