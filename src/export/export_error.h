// The errors of the export writer, each answered as {"error": code} with
// its HTTP status. Every export operation fails with one of these values;
// only the table in export_error.cpp turns them into text and status, and
// only the dispatcher turns them into a reply
// (desktop_api/error_replies.h). Pure; any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/byte_source.h"
#include "files/file_error.h"

namespace velumora::exporting {

// The values index the table in export_error.cpp, which checks at compile
// time that it lists them in this order.
enum class ExportError {
  kBadRequest,        // 400 "bad_request": missing or malformed parameter or body
  kTooLarge,          // 413 "too_large": body or band over what the op allows
  kNotFound,          // 404 "not_found": unknown op, or an unregistered folder (save)
  kMethodNotAllowed,  // 405 "method_not_allowed": known op, other method
  kGone,              // 404 "gone": unknown, aborted, swept, saved or copied job
  kState,             // 409 "state": the job is in the wrong state for the op
  kMissingSeq,        // 409 "missing_seq": finish while a piece waits for an earlier one
  kDupSeq,            // 409 "dup_seq": a piece for a seq already written or waiting
  kIo,                // 500 "io": a file operation failed
  kDiskFull,          // 507 "disk_full": the storage is full
  kBadPath,           // 400 "bad_path": save without a relative path, or one refused
  kFolderGone,        // 409 "gone": the save's registered folder no longer exists
  kBusy,              // 503 "busy": the memory budget could not give the op's buffers in time; never stored
};

std::string_view export_error_code(ExportError error);
uint16_t export_error_status(ExportError error);

// kDiskFull or kIo by the program's one errno rule (base/os_error.h).
ExportError export_os_error(int errno_value);

// A folder resolver's or part writer's error as a save answers it.
ExportError export_error_of(files::FileError error);

// How the export protocol answers a body the byte source refused: over the
// limit 413 "too_large", no memory in time 503 "busy"; a failed read or a
// length other than the declared one 400 "bad_request".
ExportError body_error(const BodyFailure& failure);

}  // namespace velumora::exporting
