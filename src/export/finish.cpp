/*
 * Finishes a job under its lock: it refuses while chunks wait or arrive, cuts off bytes left past
 * the written length, writes the patches, then closes the file and marks the job done.
 */
#include "export/finish.h"

#include "export/patches.h"
#include "export/registry.h"

namespace velumora::exporting {

Result<uint64_t, ExportError> finish_job(ExportRegistry& registry, std::string_view id) {
  auto found = lookup_job(registry, id);
  if (!found) return found.error();
  ExportJob& job = **found;
  std::lock_guard lock(job.mutex);
  if (auto writable = check_writable(job); !writable) return writable.error();
  // A piece still arriving is pending too: the file is not complete.
  if (!job.chunks.empty() || !job.arriving.empty()) return ExportError::kMissingSeq;
  if (job.tail_dirty) {
    // Truncating keeps a cut-short piece's leftover bytes out of the finished file and its
    // returned length; the flag is cleared only on success, so a repeated finish truncates again.
    if (auto cut = job.files->truncate(job.fd, job.bytes_written); !cut) return export_os_error(cut.error().code);
    job.tail_dirty = false;
  }
  if (auto patched = apply_patches(job); !patched) return patched.error();
  job.files->close(job.fd);
  job.fd = -1;
  job.done = true;
  return job.bytes_written;
}

}  // namespace velumora::exporting
