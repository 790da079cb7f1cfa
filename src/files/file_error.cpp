/*
 * Maps each FileError to the code and HTTP status it is answered with, through one table looked up
 * by error_entry. It also folds operating-system failures, given as an errno value or as an Error
 * of the base file helpers, into kDiskFull or kIo.
 */
#include "files/file_error.h"

#include <array>

#include "base/error_table.h"
#include "base/os_error.h"

namespace velumora::files {
namespace {

constexpr std::array<ErrorEntry<FileError>, 7> kFileErrors = {{
    {FileError::kBadPath, "bad_path", 400},
    {FileError::kNotFound, "not_found", 404},
    {FileError::kGone, "gone", 409},
    {FileError::kOffset, "offset", 409},
    {FileError::kTooLarge, "too_large", 413},
    {FileError::kDiskFull, "disk_full", 507},
    {FileError::kIo, "io", 500},
}};
// Fails the build when a row is out of enum order or an enum value has no row, so a new FileError
// cannot go without a code and a status.
static_assert(is_in_enum_order(kFileErrors) && kFileErrors.size() == static_cast<size_t>(FileError::kIo) + 1);

// Only a full disk keeps its own error; every other failure becomes kIo.
FileError file_error_of(OsFailure failure) { return failure == OsFailure::kDiskFull ? FileError::kDiskFull : FileError::kIo; }

}  // namespace

std::string_view file_error_code(FileError error) { return error_entry(kFileErrors, error).code; }

uint16_t file_error_status(FileError error) { return error_entry(kFileErrors, error).status; }

FileError disk_full_or_io(int errno_value) { return file_error_of(classify_os_error(errno_value)); }

FileError disk_full_or_io(const Error& error) { return file_error_of(os_failure_of(error)); }

}  // namespace velumora::files
