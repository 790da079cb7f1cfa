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

// The program budget's charge for an early chunk of `bytes` held in
// memory: what it brought, topped up when it brought less; none when the
// budget has no room now.
std::optional<memory::MemoryCharge> memory_charge_for(ExportJob& job, JobChunk& chunk, uint64_t bytes) {
  memory::MemoryCharge charge = std::move(chunk.memory_charge);
  if (job.memory == nullptr || charge.bytes() >= bytes) return charge;
  auto more = job.memory->try_take(bytes - charge.bytes());
  if (!more) return std::nullopt;
  charge.add(std::move(*more));
  return charge;
}

// An early Bytes chunk stays in memory while the waiting budget and the
// program's memory budget have room; beyond them, it waits in a spill file.
Result<JobChunk, ExportError> make_waiting(ExportJob& job, uint64_t seq, JobChunk chunk) {
  const auto* bytes = std::get_if<JobChunk::Bytes>(&chunk.content);
  if (bytes == nullptr || job.waiting_budget == nullptr) return chunk;
  if (job.waiting_budget->try_take(bytes->size())) {
    BudgetCharge waiting(job.waiting_budget, bytes->size());
    if (auto counted = memory_charge_for(job, chunk, bytes->size())) {
      chunk.charge = std::move(waiting);
      chunk.memory_charge = std::move(*counted);
      return chunk;
    }
  }
  return spill_chunk(job, seq, *bytes);
}

// --- streamed pieces -------------------------------------------------------------

// Pieces are written to their file in runs of this size: one write per run
// rather than per read of the body. Below memory::kSmallBuffer, so never
// counted in the memory budget.
constexpr size_t kPieceRun = size_t{256} << 10;

// Collects a piece's bytes into runs and writes each run at the next offset
// of an open file. Not thread-safe; one per piece.
class RunWriter {
 public:
  RunWriter(JobFiles& files, int fd, uint64_t offset) : files_(files), fd_(fd), offset_(offset) {}

  Result<void, OsError> add(std::string_view bytes) {
    while (!bytes.empty()) {
      if (run_.capacity() < kPieceRun) run_.reserve(kPieceRun);
      const size_t part = std::min(bytes.size(), kPieceRun - run_.size());
      run_.append(bytes.substr(0, part));
      bytes.remove_prefix(part);
      if (run_.size() == kPieceRun) {
        if (auto written = flush(); !written) return written.error();
      }
    }
    return {};
  }

  Result<void, OsError> flush() {
    if (run_.empty()) return {};
    auto written = files_.write_at(fd_, offset_, run_);
    if (!written) return written.error();
    offset_ += run_.size();
    run_.clear();
    return {};
  }

 private:
  JobFiles& files_;
  const int fd_;
  uint64_t offset_;
  std::string run_;
};

// The piece read to its end and dropped: a refused piece is still read, so
// that a body that breaks the body rules is answered as such first.
ExportError refused_after_reading(const PieceReader& read, ExportError refusal) {
  auto drained = read([](std::string_view) -> Result<void, ExportError> { return {}; });
  return drained ? refusal : drained.error();
}

// Where a piece goes: straight into the job's file (it is the next one) or
// into a spill file of its own beside it.
struct PiecePlace {
  bool direct = false;
  int fd = -1;               // a duplicate of the job's file, or the spill file; ours to close
  uint64_t offset = 0;       // where the piece starts in that file
  std::optional<OwnedFile> spill;
};

// With the job's lock held: the checks of an insertion, then the seq marked
// as arriving and the piece's place opened. Every failure leaves the job
// as it was.
Result<PiecePlace, ExportError> claim_place(ExportJob& job, uint64_t seq) {
  if (auto writable = check_writable(job); !writable) return writable.error();
  if (is_seq_taken(job, seq)) return ExportError::kDupSeq;
  PiecePlace place;
  if (seq == job.next_seq) {
    // A descriptor of our own: an abort may close the job's while the
    // piece streams in, and its number could then name another file.
    place.fd = ::fcntl(job.fd, F_DUPFD_CLOEXEC, 0);
    if (place.fd < 0) return export_os_error(errno);
    place.direct = true;
    place.offset = job.bytes_written;
  } else {
    if (!job.temp_path) return export_os_error(EBADF);
    const std::filesystem::path path = spill_path(*job.temp_path, seq);
    auto fd = job.files->create(path);
    if (!fd) return export_os_error(fd.error().code);
    place.fd = *fd;
    place.spill.emplace(path);
  }
  job.arriving.insert(seq);
  return place;
}

// With the job's lock held: a streamed piece that did not arrive whole (or
// could not be written to a spill file) leaves the job as it was.
void give_up_place(ExportJob& job, uint64_t seq, PiecePlace& place) {
  job.arriving.erase(seq);
  if (place.direct && !job.gone && !job.stored_error) {
    // Bytes past the end of the assembled data would be overwritten by the
    // next piece, but could outlast a shorter one: cut them now, or at the
    // latest when the job finishes.
    if (!job.files->truncate(place.fd, job.bytes_written)) job.tail_dirty = true;
  }
}

// With the job's lock held: the piece has arrived whole; it takes its place
// in the order, and what follows it is written.
Result<void, ExportError> commit_place(ExportJob& job, uint64_t seq, PiecePlace& place, uint64_t length) {
  job.arriving.erase(seq);
  if (auto writable = check_writable(job); !writable) return writable.error();  // the spill file goes with place
  if (place.direct) {
    job.bytes_written += length;
    ++job.next_seq;
    return flush_chunks(job);
  }
  job.chunks.emplace(seq, JobChunk{std::move(*place.spill), {}});
  place.spill.reset();
  return flush_chunks(job);
}

}  // namespace

Result<void, ExportError> store_chunk(ExportRegistry& registry, std::string_view id, uint64_t seq,
                                      std::string bytes, memory::MemoryCharge charge) {
  auto found = lookup_job(registry, id);
  if (!found) return found.error();
  ExportJob& job = **found;
  std::lock_guard lock(job.mutex);
  return insert_chunk(job, seq, JobChunk{std::move(bytes), {}, std::move(charge)});
}

Result<void, ExportError> append_piece(ExportRegistry& registry, std::string_view id, uint64_t seq,
                                       std::optional<uint64_t> declared, const PieceReader& read) {
  auto found = lookup_job(registry, id);
  if (!found) return refused_after_reading(read, found.error());
  ExportJob& job = **found;

  if (declared && *declared <= kSmallPiece) {
    // Small: read whole, then inserted as a band's bytes are.
    std::string bytes;
    auto length = read([&](std::string_view part) -> Result<void, ExportError> {
      bytes.append(part);
      return {};
    });
    if (!length) return length.error();
    std::lock_guard lock(job.mutex);
    return insert_chunk(job, seq, JobChunk{std::move(bytes), {}, {}});
  }

  Result<PiecePlace, ExportError> claimed = ExportError::kIo;
  {
    std::lock_guard lock(job.mutex);
    claimed = claim_place(job, seq);
  }
  if (!claimed) return refused_after_reading(read, claimed.error());
  PiecePlace& place = *claimed;
  const UniqueFd closing(place.fd);

  // No lock while the peer sends: other pieces of the job go on meanwhile.
  std::optional<OsError> write_failure;
  RunWriter writer(*job.files, place.fd, place.offset);
  auto length = read([&](std::string_view part) -> Result<void, ExportError> {
    if (job.ended.load()) return ExportError::kGone;
    if (auto added = writer.add(part); !added) {
      write_failure = added.error();
      return export_os_error(added.error().code);
    }
    return {};
  });
  if (length && !write_failure) {
    if (auto flushed = writer.flush(); !flushed) write_failure = flushed.error();
  }

  std::lock_guard lock(job.mutex);
  if (length && !write_failure) return commit_place(job, seq, place, *length);
  give_up_place(job, seq, place);
  if (job.gone) return ExportError::kGone;
  if (write_failure) {
    const ExportError error = export_os_error(write_failure->code);
    // A failed write of the job's own file is the job's, as when a waiting
    // chunk fails to be written; a spill file's is this request's alone.
    if (place.direct && !job.stored_error) job.stored_error = error;
    return error;
  }
  return length.error();
}

Result<void, ExportError> insert_chunk(ExportJob& job, uint64_t seq, JobChunk chunk) {
  // A refused chunk is dropped on return, deleting a File chunk's file.
  if (auto writable = check_writable(job); !writable) return writable.error();
  if (is_seq_taken(job, seq)) return ExportError::kDupSeq;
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
