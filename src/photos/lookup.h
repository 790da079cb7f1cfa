// Looking records up for the routes that report on them or hand their file
// to another program: the library summary, a record's info, and the check
// that a record names a usable photo file (open, reveal, open-with). Run on
// request threads; the index lock is held only to count or to copy one
// record, never while files are examined.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "photos/index.h"
#include "photos/photo_error.h"
#include "platform/opener.h"

namespace velumora::photos {

// {"copy": stored copies, "copyBytes": their recorded sizes summed
// (saturating at 2^64 - 1), "libraryDir": the library folder's final name
// as UTF-8 ("" for "/"), "link": linked originals}.
Json library_summary(PhotoIndex& index, const std::filesystem::path& library);

// {"exists", "mode", "mtime", "name", "path", "size"}: "exists" tells
// whether the path (links followed) is a regular file now; size and mtime
// are the file's when it is, else the record's. kMissing without a record.
Result<Json, PhotoError> record_info(PhotoIndex& index, std::string_view id);

struct OpenedRecord {
  Record record;
  std::filesystem::path path;
};

// The record when its path is absolute, has a photo extension and names a
// regular file (links followed); kMissing otherwise. An absolute path is
// what makes it safe to hand to another program as an argument.
Result<OpenedRecord, PhotoError> open_record(PhotoIndex& index, std::string_view id);

// Hands the file to the desktop's default application through the opener
// seam (argv, never a shell; the child is reaped there). kIo when the
// opener could not be started.
Result<void, PhotoError> open_with_default_app(platform::Opener& opener, const OpenedRecord& opened);

}  // namespace velumora::photos
