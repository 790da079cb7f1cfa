#include "export/export_error.h"

#include <array>

#include "base/os_error.h"

namespace velumora::exporting {
namespace {

struct ErrorEntry {
  std::string_view code;
  uint16_t status;
};

// Indexed by ExportError. Note that "gone" is 404 for a job and 409 for a
// folder, as the folder routes answer it.
constexpr std::array<ErrorEntry, 13> kErrors = {{
    {"bad_request", 400},
    {"too_large", 413},
    {"not_found", 404},
    {"method_not_allowed", 405},
    {"gone", 404},
    {"state", 409},
    {"missing_seq", 409},
    {"dup_seq", 409},
    {"io", 500},
    {"disk_full", 507},
    {"bad_path", 400},
    {"gone", 409},
    {"busy", 503},
}};
static_assert(kErrors.size() == static_cast<size_t>(ExportError::kBusy) + 1);

const ErrorEntry& entry_of(ExportError error) { return kErrors[static_cast<size_t>(error)]; }

}  // namespace

std::string_view export_error_code(ExportError error) { return entry_of(error).code; }

uint16_t export_error_status(ExportError error) { return entry_of(error).status; }

ExportError export_os_error(int errno_value) {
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
  return ExportError::kIo;
}

http::ApiReply export_error_reply(ExportError error) {
  return http::error_reply(export_error_status(error), export_error_code(error));
}

}  // namespace velumora::exporting
