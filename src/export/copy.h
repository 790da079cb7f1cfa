// Copying: the finished file of one job (the source) becomes chunk `seq`
// of another (the target) without passing through the web application.
// The source ends: its file now belongs to the target's chunk. Locks: the
// target's is waited for, the source's only tried (a busy source is 409
// "state"), so two copies in opposite directions never wait for each
// other; the registry's is taken last, inside the target's.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "export/job.h"

namespace velumora::exporting {

struct ExportRegistry;

// Refusals, each leaving both jobs as they were: equal ids 400
// "bad_request" (before any lookup); an unknown id 404 "gone"; the
// target's state as check_writable says; a seq written or waiting 409
// "dup_seq"; a source that is busy, not finished, ended or without its file
// 409 "state". Past those the source is gone for good and its file is the
// target's chunk; a failure to write it is stored in the target and
// returned.
Result<void, ExportError> copy_job_output(ExportRegistry& registry, std::string_view target_id, uint64_t seq,
                                          std::string_view source_id);

}  // namespace velumora::exporting
