// Reading a finished job's file back (GET "/__desktop/export/read", served
// by the router so the file streams without passing through JSON). Runs on
// the request's thread; the job's lock is held only while the file is
// opened.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"
#include "export/job.h"

namespace velumora::exporting {

struct ExportRegistry;

// The finished file, opened for reading, and its length.
struct JobOutput {
  UniqueFd fd;
  uint64_t length = 0;
};

// Refusals, in order: empty id 400 "bad_request"; unknown job 404 "gone";
// under the job's lock: gone 404 "gone", not finished 409 "state", no file
// (moved by save or copy) 404 "gone"; a file that cannot be opened 507
// "disk_full" or 500 "io". The job is not changed: reading may be repeated.
Result<JobOutput, ExportError> open_job_output(ExportRegistry& registry, std::string_view id);

}  // namespace velumora::exporting
