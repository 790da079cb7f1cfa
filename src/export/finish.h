// Finishing a job: once every delivered chunk is written, its patches are
// written, the file is closed and the job becomes done, ready to be read,
// saved or copied. Runs on the request's thread under the job's lock.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "export/job.h"

namespace velumora::exporting {

struct ExportRegistry;

// Looks the job up (404 "gone"), then under its lock: gone 404 "gone", a
// stored error as stored, done 409 "state", a chunk still waiting for an
// earlier one 409 "missing_seq"; then apply_patches and the close. Returns
// the finished file's length. When the patches fail the job stays open,
// with its file, its chunks and its patches, and finish may be repeated.
Result<uint64_t, ExportError> finish_job(ExportRegistry& registry, std::string_view id);

}  // namespace velumora::exporting
