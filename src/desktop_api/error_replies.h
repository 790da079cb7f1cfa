// The one place where an engine's error enum becomes a reply: {"error":
// code} with the status from the enum's own table (files/file_error,
// photos/photo_error, export/export_error). The routes call these; the
// engines never see a reply. Pure; any thread.
#pragma once

#include <cstdint>

#include "base/result.h"
#include "export/export_error.h"
#include "files/file_error.h"
#include "http/api.h"
#include "photos/photo_error.h"

namespace velumora::desktop_api {

// {"error": code} with the error's status, for routes whose success carries
// data.
http::ApiReply error_reply_for_code(files::FileError error);
// {"ok": true} on success, else {"error": code} with the error's status.
http::ApiReply file_error_reply(const Result<void, files::FileError>& result);
// {"ok": true, "size": n} of a chunked write, or the error's reply.
http::ApiReply write_chunk_reply(const Result<uint64_t, files::FileError>& result);

http::ApiError api_error_of(photos::PhotoError error);
http::ApiReply photo_error_reply(photos::PhotoError error);

http::ApiReply export_error_reply(exporting::ExportError error);

}  // namespace velumora::desktop_api
