/*
 * Turns each ExportError into its reply code and HTTP status through one compile-time table, and
 * translates errno values, file errors and body failures into ExportError values.
 */
#include "export/export_error.h"

#include <array>

#include "base/error_table.h"
#include "base/os_error.h"

namespace velumora::exporting {
namespace {

// Note that "gone" is 404 for a job and 409 for a folder, as the folder
// routes answer it.
constexpr std::array<ErrorEntry<ExportError>, 13> kExportErrors = {{
    {ExportError::kBadRequest, "bad_request", 400},
    {ExportError::kTooLarge, "too_large", 413},
    {ExportError::kNotFound, "not_found", 404},
    {ExportError::kMethodNotAllowed, "method_not_allowed", 405},
    {ExportError::kGone, "gone", 404},
    {ExportError::kState, "state", 409},
    {ExportError::kMissingSeq, "missing_seq", 409},
    {ExportError::kDupSeq, "dup_seq", 409},
    {ExportError::kIo, "io", 500},
    {ExportError::kDiskFull, "disk_full", 507},
    {ExportError::kBadPath, "bad_path", 400},
    {ExportError::kFolderGone, "gone", 409},
    {ExportError::kBusy, "busy", 503},
}};
// The size must equal kBusy's value plus one, so an enumerator inserted before kBusy without its
// own row stops the build, as does a row out of order.
static_assert(is_in_enum_order(kExportErrors) &&
              kExportErrors.size() == static_cast<size_t>(ExportError::kBusy) + 1);

}  // namespace

std::string_view export_error_code(ExportError error) { return error_entry(kExportErrors, error).code; }

uint16_t export_error_status(ExportError error) { return error_entry(kExportErrors, error).status; }

ExportError export_os_error(int errno_value) {
  // Only an errno classified as disk full becomes 507 "disk_full"; every other value becomes 500
  // "io".
  return classify_os_error(errno_value) == OsFailure::kDiskFull ? ExportError::kDiskFull : ExportError::kIo;
}

ExportError export_error_of(files::FileError error) {
  switch (error) {
    case files::FileError::kBadPath: return ExportError::kBadPath;
    case files::FileError::kNotFound: return ExportError::kNotFound;
    case files::FileError::kGone: return ExportError::kFolderGone;
    case files::FileError::kTooLarge: return ExportError::kTooLarge;
    case files::FileError::kDiskFull: return ExportError::kDiskFull;
    case files::FileError::kOffset:  // a save waits for other writes: never answered
    case files::FileError::kIo: return ExportError::kIo;
  }
  // Reached only by a value outside the listed enumerators, such as one cast from an integer; it
  // answers as "io".
  return ExportError::kIo;
}

ExportError body_error(const BodyFailure& failure) {
  switch (failure.error) {
    case BodyError::kTooLarge: return ExportError::kTooLarge;
    case BodyError::kBusy: return ExportError::kBusy;
    // The default covers every BodyError without its own case, so each of those answers 400
    // "bad_request".
    default: return ExportError::kBadRequest;
  }
}

}  // namespace velumora::exporting
