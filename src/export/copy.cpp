/*
 * Hands the finished file of the source job to chunk seq of the target, checking both jobs under
 * their locks before the source ends for good.
 */
#include "export/copy.h"

#include "export/assembly.h"
#include "export/registry.h"

namespace velumora::exporting {

Result<void, ExportError> copy_job_output(ExportRegistry& registry, std::string_view target_id, uint64_t seq,
                                          std::string_view source_id) {
  if (target_id == source_id) return ExportError::kBadRequest;
  auto target_found = lookup_job(registry, target_id);
  if (!target_found) return target_found.error();
  auto source_found = lookup_job(registry, source_id);
  if (!source_found) return source_found.error();
  ExportJob& target = **target_found;
  ExportJob& source = **source_found;

  std::lock_guard target_lock(target.mutex);
  if (auto writable = check_writable(target); !writable) return writable.error();
  if (is_seq_taken(target, seq)) return ExportError::kDupSeq;

  std::unique_lock source_lock(source.mutex, std::try_to_lock);
  if (!source_lock.owns_lock()) return ExportError::kState;
  if (!source.done || source.gone || !source.temp_path) return ExportError::kState;
  // The path moves into the chunk and temp_path is reset before the source is marked gone, so the
  // source's later cleanup finds no path and cannot delete the file the chunk now owns.
  JobChunk chunk{OwnedFile(std::move(*source.temp_path)), {}};
  source.temp_path.reset();
  mark_gone(source);
  // The source's lock is let go before the registry is touched; its state is final by now.
  source_lock.unlock();

  (void)remove_job(registry, source_id);
  // Accepted: the checks above were made under the same lock.
  return insert_chunk(target, seq, std::move(chunk));
}

}  // namespace velumora::exporting
