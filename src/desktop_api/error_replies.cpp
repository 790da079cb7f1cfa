/*
 * Turns file, photo and export errors into replies, taking the status and code from each enum's
 * own table functions. File results also have success forms: {"ok": true}, or {"ok": true, "size":
 * n} for a chunked write.
 */
#include "desktop_api/error_replies.h"

#include <string>

namespace velumora::desktop_api {

http::ApiReply error_reply_for_code(files::FileError error) {
  return http::error_reply(files::file_error_status(error), files::file_error_code(error));
}

http::ApiReply file_error_reply(const Result<void, files::FileError>& result) {
  if (result) return http::ok_reply();
  return error_reply_for_code(result.error());
}

http::ApiReply write_chunk_reply(const Result<uint64_t, files::FileError>& result) {
  if (!result) return error_reply_for_code(result.error());
  // The size is the count returned by the write, passed on unchanged.
  return http::ApiReply{200, Json{{"ok", true}, {"size", *result}}};
}

http::ApiError api_error_of(photos::PhotoError error) {
  return http::ApiError{std::string(photos::photo_error_code(error)), photos::photo_error_status(error)};
}

// Goes through api_error_of, so photo errors keep one mapping whether a route wants an ApiError or
// a reply.
http::ApiReply photo_error_reply(photos::PhotoError error) { return http::error_reply_of(api_error_of(error)); }

http::ApiReply export_error_reply(exporting::ExportError error) {
  return http::error_reply(exporting::export_error_status(error), exporting::export_error_code(error));
}

}  // namespace velumora::desktop_api
