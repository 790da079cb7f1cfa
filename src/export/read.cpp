/*
 * Hands a finished job's file to the caller: looks the job up, checks under its lock that it is
 * finished, and opens its temp path read-only.
 */
#include "export/read.h"

#include <fcntl.h>

#include <cerrno>
#include <mutex>

#include "export/registry.h"

namespace velumora::exporting {

Result<JobOutput, ExportError> open_job_output(ExportRegistry& registry, std::string_view id) {
  if (id.empty()) return ExportError::kBadRequest;
  auto found = lookup_job(registry, id);
  if (!found) return found.error();
  ExportJob& job = **found;
  std::lock_guard lock(job.mutex);
  if (auto finished = check_finished(job); !finished) return finished.error();
  UniqueFd fd(::open(job.temp_path->c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return export_os_error(errno);
  // The length is the job's bytes_written, not the file's size.
  return JobOutput{std::move(fd), job.bytes_written};
}

}  // namespace velumora::exporting
