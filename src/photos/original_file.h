// An original photo as it is served byte for byte (GET
// "/__desktop/photos/file"): its bytes in memory from the one reader
// (photos/originals: the read-ahead's, or a whole read under the volume's
// lock within the budgets), or the open file when the recorded size is over
// the whole-read limit. Runs on the request's thread and may wait: for a
// read in flight (up to the read-ahead's take_wait), for the budgets (up to
// their time-outs) and for the volume.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "photos/originals.h"
#include "photos/photo_error.h"
#include "photos/state.h"

namespace velumora::photos {

// The "Content-Type" of an original by its path's extension (any case):
// "image/jpeg", "image/png", "image/webp", else "application/octet-stream".
std::string_view photo_content_type(std::string_view path);

struct OriginalFile {
  std::string_view content_type;
  std::optional<OriginalBytes> bytes;  // in memory, with what keeps them counted
  UniqueFd file;                       // else the open file, from its first byte
  uint64_t length = 0;                 // the bytes' or the file's length now
};

// The original of photo id `id` (a valid id: the route checked it).
// kMissing when there is no record or its file cannot be read or opened,
// whatever the error; kBusy when the memory budget had no room for a whole
// read in time. A streamed file may shrink after it was opened.
Result<OriginalFile, PhotoError> open_photo_file(PhotoState& photos, std::string_view id);

}  // namespace velumora::photos
