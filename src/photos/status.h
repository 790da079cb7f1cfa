// Change status and forgetting, over lists of photo ids.
//
// record_status tells for each id whether the original is still where the
// index says and unchanged. forget_records removes ids from the index and
// then deletes the stored copies the program wrote itself, never a linked
// original of the user and never anything outside the library folders.
// Both run on request threads; neither holds the index lock while touching
// files. File-system trouble is never an error: the id is reported missing,
// or the copy is left alone.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "photos/photo_error.h"
#include "photos/state.h"

namespace velumora::photos {

// Modification times closer than this to the recorded one count as equal.
inline constexpr int64_t kMtimeToleranceMillis = 2000;

// {"changed", "missing", "ok", "unknown"}: arrays of the ids in request
// order, a repeated id listed each time.
Json record_status(PhotoIndex& index, const std::vector<std::string>& ids);

// Removes the ids and saves the index (even when nothing was removed); a
// failed save answers kDiskFull or kIo and deletes nothing. Then deletes
// the file of each removed stored copy whose name is "<id>." plus anything,
// and whose folder (links resolved, opened without following any link)
// lies inside one of the deletion roots of `library`.
Result<void, PhotoError> forget_records(PhotoState& state, const std::filesystem::path& library,
                                        const std::vector<std::string>& ids);

}  // namespace velumora::photos
