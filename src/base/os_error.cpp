#include "base/os_error.h"

#include <cerrno>

namespace velumora {

OsFailure classify_os_error(int errno_value) { return errno_value == ENOSPC ? OsFailure::kDiskFull : OsFailure::kIo; }

std::string_view os_failure_code(OsFailure failure) { return failure == OsFailure::kDiskFull ? "disk_full" : "io"; }

}  // namespace velumora
