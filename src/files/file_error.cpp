#include "files/file_error.h"

#include "base/os_error.h"

namespace velumora::files {

std::string_view file_error_code(FileError error) {
  switch (error) {
    case FileError::kBadPath: return "bad_path";
    case FileError::kNotFound: return "not_found";
    case FileError::kGone: return "gone";
    case FileError::kOffset: return "offset";
    case FileError::kTooLarge: return "too_large";
    case FileError::kDiskFull: return "disk_full";
    case FileError::kIo: return "io";
  }
  return "io";
}

uint16_t file_error_status(FileError error) {
  switch (error) {
    case FileError::kBadPath: return 400;
    case FileError::kNotFound: return 404;
    case FileError::kGone: return 409;
    case FileError::kOffset: return 409;
    case FileError::kTooLarge: return 413;
    case FileError::kDiskFull: return 507;
    case FileError::kIo: return 500;
  }
  return 500;
}

FileError disk_full_or_io(int errno_value) {
  return classify_os_error(errno_value) == OsFailure::kDiskFull ? FileError::kDiskFull : FileError::kIo;
}

FileError disk_full_or_io(const Error& error) {
  return error.code == "disk_full" ? FileError::kDiskFull : FileError::kIo;
}

http::ApiReply error_reply_for_code(FileError error) {
  return http::error_reply(file_error_status(error), file_error_code(error));
}

http::ApiReply file_error_reply(const Result<void, FileError>& result) {
  if (result) return http::ok_reply();
  return error_reply_for_code(result.error());
}

}  // namespace velumora::files
