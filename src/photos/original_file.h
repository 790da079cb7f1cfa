// Serving an original photo byte for byte (GET "/__desktop/photos/file"):
// from the read-ahead when it holds the bytes, else read whole
// (photos/whole_read: under the volume's lock within the byte budget and
// the memory budget), and streamed from the open file when the recorded
// size is over the whole-read limit. Runs on the request's thread and may
// wait: for a read in flight (up to the read-ahead's take_wait), for the
// budgets (up to their time-outs) and for the volume. The body keeps the
// bytes' reservation or budgets until the router drops it after sending.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "photos/photo_error.h"
#include "photos/state.h"
#include "server/http_server.h"

namespace velumora::photos {

// The "Content-Type" of an original by its path's extension (any case):
// "image/jpeg", "image/png", "image/webp", else "application/octet-stream".
std::string_view photo_content_type(std::string_view path);

struct OriginalFile {
  std::unique_ptr<server::BodyStream> body;  // from its first byte
  uint64_t length = 0;                       // the body's exact length
  std::string_view content_type;
};

// The original of the photo id in `query`'s "id" (still percent-encoded).
// kBadRequest when "id" is absent or not a photo id; kMissing when there is
// no record or its file cannot be read or opened, whatever the error;
// kBusy when the memory budget had no room for a whole read in time. A
// streamed file that shrinks after it was opened ends its body early, which
// the server answers by closing the connection.
Result<OriginalFile, PhotoError> serve_photo_file(PhotoState& photos, std::string_view query);

}  // namespace velumora::photos
