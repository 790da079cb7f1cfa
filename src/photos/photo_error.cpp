/*
 * Maps each PhotoError to its reply code and HTTP status through one table in enum order, and
 * folds operating-system failures into the two storage errors.
 */
#include "photos/photo_error.h"

#include <array>

#include "base/error_table.h"
#include "base/os_error.h"

namespace velumora::photos {
namespace {

constexpr std::array<ErrorEntry<PhotoError>, 10> kPhotoErrors = {{
    {PhotoError::kBadRequest, "bad_request", 400},
    {PhotoError::kTooLarge, "too_large", 413},
    {PhotoError::kMissing, "missing", 404},
    {PhotoError::kNotLink, "not_link", 409},
    {PhotoError::kChangedAgain, "changed_again", 409},
    {PhotoError::kOffset, "offset", 409},
    {PhotoError::kAppGone, "app_gone", 404},
    {PhotoError::kDiskFull, "disk_full", 507},
    {PhotoError::kIo, "io", 500},
    {PhotoError::kBusy, "busy", 503},
}};
// Rows must follow the enum's order and cover every value up to kBusy, so adding an enum value
// without a matching row in the same place fails to compile.
static_assert(is_in_enum_order(kPhotoErrors) && kPhotoErrors.size() == static_cast<size_t>(PhotoError::kBusy) + 1);

PhotoError photo_error_of(OsFailure failure) {
  // Only a disk-full classification stays distinct; every other failure, unknown ones included,
  // becomes kIo.
  return failure == OsFailure::kDiskFull ? PhotoError::kDiskFull : PhotoError::kIo;
}

}  // namespace

std::string_view photo_error_code(PhotoError error) { return error_entry(kPhotoErrors, error).code; }

uint16_t photo_error_status(PhotoError error) { return error_entry(kPhotoErrors, error).status; }

PhotoError photo_io_error(int errno_value) { return photo_error_of(classify_os_error(errno_value)); }

PhotoError photo_io_error(const Error& error) { return photo_error_of(os_failure_of(error)); }

}  // namespace velumora::photos
