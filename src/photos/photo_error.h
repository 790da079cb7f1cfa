// The error vocabulary of the photo library: one enum for every failure a
// photo operation reports, and the one table from code to reply. Engines
// return PhotoError; only the routes turn it into {"error": code}
// (desktop_api/error_replies.h).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace velumora::photos {

enum class PhotoError {
  kBadRequest,    // 400 "bad_request": body unreadable or not JSON, member missing or malformed
  kTooLarge,      // 413 "too_large": a body or an upload chunk over its limit
  kMissing,       // 404 "missing": no record, or its file is not a usable photo file
  kNotLink,       // 409 "not_link": rekey of a stored copy
  kChangedAgain,  // 409 "changed_again": rekey found other content or metadata
  kOffset,        // 409 "offset": an upload chunk does not continue its part file
  kAppGone,       // 404 "app_gone": open-with names no usable application
  kDiskFull,      // 507 "disk_full": the storage is full (ENOSPC)
  kIo,            // 500 "io": any other file-system failure; a program could not be started
  kBusy,          // 503 "busy": the memory budget could not give a buffer in time; nothing changed
};

std::string_view photo_error_code(PhotoError error);
uint16_t photo_error_status(PhotoError error);

// kDiskFull for a full storage (ENOSPC only), kIo for every other errno
// value; the same rule as http::io_error_reply.
PhotoError photo_io_error(int errno_value);
// The same from an Error of the base file helpers ("disk_full" or "io").
PhotoError photo_io_error(const Error& error);

}  // namespace velumora::photos
