// Patches: bytes that overwrite given positions of a job's file when it
// finishes, for headers whose values are known only at the end. They wait
// in the job in arrival order (a later patch overwrites an earlier one where
// they overlap) and never lengthen the file. Callers hold nothing; the
// functions take the job's lock where they say so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "export/job.h"

namespace velumora::exporting {

struct ExportRegistry;

// Most bytes the waiting patches of one job may hold together.
inline constexpr uint64_t kPatchBytesLimit = 1048576;

// Looks the job up (404 "gone") and, under its lock and after the checks of
// check_writable, keeps `bytes` for `offset`. 400 "bad_request" when the
// patch's end does not fit in 64 bits or the job's patches would hold more
// than kPatchBytesLimit bytes. The offset is checked against the file at
// finish, not here.
Result<void, ExportError> add_patch(ExportRegistry& registry, std::string_view id, uint64_t offset,
                                    std::string bytes);

// The patch step of finish, with the job's lock held. Every range is
// checked (400 "bad_request" when one reaches past bytes_written) before
// any patch is written, then each is written in arrival order. The patches
// leave the job only when all were written: after any failure they stay,
// so that no later finish can succeed with a patch left out. A failed
// write is 507 "disk_full" or 500 "io" and is not stored in the job.
Result<void, ExportError> apply_patches(ExportJob& job);

}  // namespace velumora::exporting
