/*
 * Sorts errno values and Error codes into the two failure classes, with the code text linking
 * them.
 */
#include "base/os_error.h"

#include <cerrno>

namespace velumora {

OsFailure classify_os_error(int errno_value) { return errno_value == ENOSPC ? OsFailure::kDiskFull : OsFailure::kIo; }

std::string_view os_failure_code(OsFailure failure) { return failure == OsFailure::kDiskFull ? "disk_full" : "io"; }

OsFailure os_failure_of(const Error& error) {
  // Reads back the code that os_failure_code gives kDiskFull.
  return error.code == os_failure_code(OsFailure::kDiskFull) ? OsFailure::kDiskFull : OsFailure::kIo;
}

}  // namespace velumora
