// Rekey: the web application names a new photo id for a linked original
// whose content it believes changed; the file is hashed under its volume's
// lock and, when its content has that id and it did not change meanwhile,
// recorded under the new id. The old id stays as it is. Runs on a request
// thread; holds the volume lock only while hashing, the index lock only
// inside put_record.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "photos/photo_error.h"
#include "photos/state.h"

namespace velumora::photos {

// The file's size as recorded under `to`. Errors, in the order checked:
// kMissing (no record under `from`, or its path is not a regular file),
// kNotLink (a stored copy), kDiskFull or kIo (the file cannot be read),
// kMissing (gone after hashing), kChangedAgain (another id, or size or
// time changed while hashing), and the save's kDiskFull or kIo.
Result<uint64_t, PhotoError> rekey_record(PhotoState& state, std::string_view from, std::string_view to);

}  // namespace velumora::photos
