#include "export/assembly.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.h"
#include "base/unique_fd.h"
#include "export/registry.h"

namespace velumora::exporting {
namespace {

// Appends the whole content of `source` at `offset` of the job's file;
// answers the number of bytes copied.
Result<uint64_t, OsError> copy_file_at(ExportJob& job, const std::filesystem::path& source, uint64_t offset) {
  int in = -1;
  do {
    in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  } while (in < 0 && errno == EINTR);
  if (in < 0) return OsError{errno};
  const UniqueFd closing(in);
  uint64_t copied = 0;
  auto all = copy_blocks(in, [&](std::string_view block) {
    // offset + copied stays below what the system can address: write_at
    // refuses a range beyond it.
    auto written = job.files->write_at(job.fd, offset + copied, block);
    if (!written) return written.error().code != 0 ? written.error().code : EIO;
    copied += block.size();
    return 0;
  });
  if (!all) return OsError{all.error()};
  return *all;
}

// Writes one chunk at the end of the assembled data; answers its length.
Result<uint64_t, OsError> write_chunk(ExportJob& job, const JobChunk& chunk) {
  if (const auto* bytes = std::get_if<JobChunk::Bytes>(&chunk.content)) {
    auto written = job.files->write_at(job.fd, job.bytes_written, *bytes);
    if (!written) return written.error();
    return static_cast<uint64_t>(bytes->size());
  }
  return copy_file_at(job, std::get<JobChunk::File>(chunk.content).path(), job.bytes_written);
}

// The spill file of chunk `seq`, next to the job's own file.
std::filesystem::path spill_path(const std::filesystem::path& job_file, uint64_t seq) {
  std::filesystem::path path = job_file;
  path += "." + std::to_string(seq) + ".spill";
  return path;
}

// Writes early bytes to a file of their own in the export area; the chunk
// then owns the file and waits there. A failure is this request's alone: it
// is answered, never stored, and the job stays as it was.
Result<JobChunk, ExportError> spill_chunk(ExportJob& job, uint64_t seq, const std::string& bytes) {
  if (!job.temp_path) return export_os_error(EBADF);
  const std::filesystem::path path = spill_path(*job.temp_path, seq);
  auto fd = job.files->create(path);
  if (!fd) return export_os_error(fd.error().code);
  // Owned from here: a failed write deletes the file with the chunk.
  JobChunk chunk{OwnedFile(path), {}};
  auto written = job.files->write_at(*fd, 0, bytes);
  job.files->close(*fd);
  if (!written) return export_os_error(written.error().code);
  return chunk;
}

// An early Bytes chunk stays in memory while the shared budget has room;
// beyond it, it waits in a spill file.
Result<JobChunk, ExportError> make_waiting(ExportJob& job, uint64_t seq, JobChunk chunk) {
  const auto* bytes = std::get_if<JobChunk::Bytes>(&chunk.content);
  if (bytes == nullptr || job.waiting_budget == nullptr) return chunk;
  if (job.waiting_budget->try_take(bytes->size())) {
    chunk.charge = BudgetCharge(job.waiting_budget, bytes->size());
    return chunk;
  }
  return spill_chunk(job, seq, *bytes);
}

}  // namespace

Result<void, ExportError> store_chunk(ExportRegistry& registry, std::string_view id, uint64_t seq,
                                      std::string bytes) {
  auto found = lookup_job(registry, id);
  if (!found) return found.error();
  ExportJob& job = **found;
  std::lock_guard lock(job.mutex);
  return insert_chunk(job, seq, JobChunk{std::move(bytes), {}});
}

Result<void, ExportError> insert_chunk(ExportJob& job, uint64_t seq, JobChunk chunk) {
  // A refused chunk is dropped on return, deleting a File chunk's file.
  if (auto writable = check_writable(job); !writable) return writable.error();
  if (seq < job.next_seq || job.chunks.contains(seq)) return ExportError::kDupSeq;
  if (seq != job.next_seq) {
    auto waiting = make_waiting(job, seq, std::move(chunk));
    if (!waiting) return waiting.error();
    job.chunks.emplace(seq, std::move(*waiting));
    return {};
  }
  job.chunks.emplace(seq, std::move(chunk));
  return flush_chunks(job);
}

Result<void, ExportError> flush_chunks(ExportJob& job) {
  for (;;) {
    const auto it = job.chunks.find(job.next_seq);
    if (it == job.chunks.end()) return {};
    // Out of the map before writing: written or not, it is dropped (and a
    // File chunk's file deleted) when this iteration ends.
    const JobChunk chunk = std::move(it->second);
    job.chunks.erase(it);
    Result<uint64_t, OsError> length = OsError{EBADF};
    if (job.fd != -1) length = write_chunk(job, chunk);
    if (!length) {
      job.stored_error = export_os_error(length.error().code);
      return *job.stored_error;
    }
    job.bytes_written += *length;
    ++job.next_seq;
  }
}

}  // namespace velumora::exporting
