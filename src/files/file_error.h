// Errors of file operations in user folders and data files, with the code
// and HTTP status each is answered with (desktop_api/error_replies.h makes
// the reply).
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace velumora::files {

enum class FileError { kBadPath, kNotFound, kGone, kOffset, kTooLarge, kDiskFull, kIo };

std::string_view file_error_code(FileError error);
uint16_t file_error_status(FileError error);

// kDiskFull for a full storage (ENOSPC only), kIo for every other failure.
FileError disk_full_or_io(int errno_value);
// The same from an Error of the base file helpers ("disk_full" or "io").
FileError disk_full_or_io(const Error& error);

}  // namespace velumora::files
