#include "desktop_api/streaming_routes.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "desktop_api/decoded_route.h"
#include "export/read.h"
#include "export/registry.h"
#include "http/api.h"
#include "http/helpers.h"
#include "photos/original_file.h"
#include "photos/originals.h"
#include "photos/record.h"
#include "pool/thread_pool.h"

namespace velumora::desktop_api {
namespace {

server::Response error_object(uint16_t status, std::string_view code) {
  const http::ApiReply reply = http::error_reply(status, code);
  return http::json_response(reply.status, reply.value);
}

server::Response file_response(std::string_view content_type, std::unique_ptr<server::BodyStream> body,
                               uint64_t length) {
  server::Response response;
  response.headers = {http::make_header("Content-Type", content_type), http::make_header("Cache-Control", "no-store")};
  response.stream = std::move(body);
  response.stream_length = length;
  return response;
}

// An original's bytes in memory together with what keeps them counted: the
// read-ahead's reservation or the whole read's budgets, released when the
// body goes, after the bytes are freed (OriginalBytes frees them first).
class HeldBytesStream final : public server::BodyStream {
 public:
  explicit HeldBytesStream(photos::OriginalBytes original) : original_(std::move(original)) {}

  Result<size_t> read(std::span<char> out) override {
    const std::string& bytes = original_.bytes;
    const size_t n = std::min(out.size(), bytes.size() - offset_);
    std::memcpy(out.data(), bytes.data() + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  photos::OriginalBytes original_;
  size_t offset_ = 0;
};

// The finished file of the export job in "job".
server::Response serve_export_file(ApiState& api, std::string_view query) {
  auto output = exporting::open_job_output(api.exports, http::query_param(query, "job").value_or(""));
  if (!output) {
    return error_object(exporting::export_error_status(output.error()), exporting::export_error_code(output.error()));
  }
  return file_response("application/octet-stream", server::file_body_stream(output->fd.release()), output->length);
}

// The original of the photo id in "id", byte for byte, or {"error": code}:
// 400 "bad_request" for an absent or invalid id. A streamed file that
// shrinks after it was opened ends its body early, which the server answers
// by closing the connection.
server::Response serve_original_file(ApiState& api, std::string_view query) {
  const std::string id = http::query_param(query, "id").value_or(std::string());
  auto file = photos::is_photo_id(id) ? photos::open_photo_file(api.photos, id)
                                      : Result<photos::OriginalFile, photos::PhotoError>(photos::PhotoError::kBadRequest);
  if (!file) return error_object(photos::photo_error_status(file.error()), photos::photo_error_code(file.error()));
  if (file->bytes) {
    return file_response(file->content_type, std::make_unique<HeldBytesStream>(std::move(*file->bytes)),
                         file->length);
  }
  return file_response(file->content_type, server::file_body_stream(file->file.release()), file->length);
}

server::Response serve_decoded(ApiState& api, std::string_view query) {
  photos::PhotoState& library = api.photos;
  const photos::FetchOriginal fetch = [&library](std::string_view id) { return photos::fetch_original(library, id); };
  return serve_decoded_photo(query, fetch, pool::process_pool(), {}, api.memory.get());
}

constexpr StreamingRoute kStreamingRoutes[] = {
    {"/__desktop/photos/decoded", serve_decoded},
    {"/__desktop/export/read", serve_export_file},
    {"/__desktop/photos/file", serve_original_file},
};

}  // namespace

const StreamingRoute* find_streaming_route(std::string_view path) {
  for (const StreamingRoute& route : kStreamingRoutes) {
    if (route.path == path) return &route;
  }
  return nullptr;
}

}  // namespace velumora::desktop_api
