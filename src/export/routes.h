// The export ops under "/__desktop/export/": each reads its query and body
// by the protocol's rules, calls one function of the export writer and
// answers a JSON object, or the error record to send as {"error": code}.
// The dispatcher has checked the op's method; GET "read" is served by the
// router. Runs on the request's thread and keeps no state of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "export/job.h"
#include "export/save.h"
#include "server/http_server.h"

namespace velumora::exporting {

struct ExportRegistry;

// Largest bodies of the ops that read one.
inline constexpr uint64_t kOpenBodyLimit = 65536;
inline constexpr uint64_t kPatchBodyLimit = 65536;
inline constexpr uint64_t kColorBodyLimit = 1048576;
inline constexpr uint64_t kAppendBodyLimit = 1073741824;

// Runs the op. An op outside "open", "color", "slots", "band", "append",
// "copy", "patch", "finish", "save" and "abort" ("read" included) is 404
// "not_found". `folders` is what saving into a user folder needs.
Result<Json, ErrorRecord> handle_export(ExportRegistry& registry, const SaveFolders& folders, std::string_view op,
                                        std::string_view query, std::optional<uint64_t> declared_length,
                                        server::BodyReader& body);

// {"ok": true}.
Json job_ok_reply();

}  // namespace velumora::exporting
