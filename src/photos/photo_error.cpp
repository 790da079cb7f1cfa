#include "photos/photo_error.h"

#include "base/os_error.h"

namespace velumora::photos {

std::string_view photo_error_code(PhotoError error) {
  switch (error) {
    case PhotoError::kBadRequest: return "bad_request";
    case PhotoError::kTooLarge: return "too_large";
    case PhotoError::kMissing: return "missing";
    case PhotoError::kNotLink: return "not_link";
    case PhotoError::kChangedAgain: return "changed_again";
    case PhotoError::kOffset: return "offset";
    case PhotoError::kAppGone: return "app_gone";
    case PhotoError::kDiskFull: return "disk_full";
    case PhotoError::kIo: return "io";
    case PhotoError::kBusy: return "busy";
  }
  return "io";
}

uint16_t photo_error_status(PhotoError error) {
  switch (error) {
    case PhotoError::kBadRequest: return 400;
    case PhotoError::kTooLarge: return 413;
    case PhotoError::kMissing: return 404;
    case PhotoError::kNotLink: return 409;
    case PhotoError::kChangedAgain: return 409;
    case PhotoError::kOffset: return 409;
    case PhotoError::kAppGone: return 404;
    case PhotoError::kDiskFull: return 507;
    case PhotoError::kIo: return 500;
    case PhotoError::kBusy: return 503;
  }
  return 500;
}

http::ApiError api_error_of(PhotoError error) {
  return http::ApiError{std::string(photo_error_code(error)), photo_error_status(error)};
}

PhotoError photo_io_error(int errno_value) {
  return classify_os_error(errno_value) == OsFailure::kDiskFull ? PhotoError::kDiskFull : PhotoError::kIo;
}

PhotoError photo_io_error(const Error& error) {
  return error.code == "disk_full" ? PhotoError::kDiskFull : PhotoError::kIo;
}

}  // namespace velumora::photos
