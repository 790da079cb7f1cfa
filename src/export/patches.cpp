#include "export/patches.h"

#include <cerrno>
#include <limits>

#include "export/registry.h"

namespace velumora::exporting {

Result<void, ExportError> add_patch(ExportRegistry& registry, std::string_view id, uint64_t offset,
                                    std::string bytes) {
  auto found = lookup_job(registry, id);
  if (!found) return found.error();
  ExportJob& job = **found;
  std::lock_guard lock(job.mutex);
  if (auto writable = check_writable(job); !writable) return writable.error();
  if (bytes.size() > std::numeric_limits<uint64_t>::max() - offset) return ExportError::kBadRequest;
  // A running sum: summing on every patch made a job of many small
  // patches quadratic, with its lock held.
  if (bytes.size() > kPatchBytesLimit - job.patch_bytes) return ExportError::kBadRequest;
  job.patch_bytes += bytes.size();
  job.patches.push_back(JobPatch{offset, std::move(bytes)});
  return {};
}

Result<void, ExportError> apply_patches(ExportJob& job) {
  if (job.fd == -1) return export_os_error(EBADF);
  // add_patch made sure that no patch's end overflows.
  for (const JobPatch& patch : job.patches) {
    if (patch.offset + patch.bytes.size() > job.bytes_written) return ExportError::kBadRequest;
  }
  for (const JobPatch& patch : job.patches) {
    if (auto written = job.files->write_at(job.fd, patch.offset, patch.bytes); !written) {
      return export_os_error(written.error().code);
    }
  }
  job.patches.clear();
  job.patch_bytes = 0;
  return {};
}

}  // namespace velumora::exporting
