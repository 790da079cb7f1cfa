// The one rule that sorts a failed system call's errno value for the web
// application: the storage is full, or the operation failed for another
// reason. Every file error the program answers goes through it. Pure; any
// thread.
#pragma once

#include <string_view>

#include "base/result.h"

namespace velumora {

enum class OsFailure { kDiskFull, kIo };

// kDiskFull for ENOSPC and nothing else; kIo for every other value. Linux
// numbers 39 (ENOTEMPTY) and 112 (EHOSTDOWN) are ordinary failures here.
OsFailure classify_os_error(int errno_value);

// The class of an Error made by the base file helpers (base/files.h), read
// back from the code they gave it: kDiskFull for "disk_full", kIo for
// anything else. The one place where that code is read.
OsFailure os_failure_of(const Error& error);

// "disk_full" or "io": the code the web application is answered with.
std::string_view os_failure_code(OsFailure failure);

}  // namespace velumora
