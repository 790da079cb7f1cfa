// One export job: the output file under construction and everything that
// waits to go into it. Shared by counted reference between the registry
// and every request working on it; all state but the access stamp is
// guarded by the job's own mutex, which is held for all file work on the
// job. Releasing the last reference runs cleanup_job.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "export/color_table.h"
#include "export/format.h"
#include "export/job_files.h"
#include "export/export_error.h"
#include "memory/budget.h"

namespace velumora::exporting {


// Access stamps start here so that a stamp of 0 always reads as stale.
inline constexpr uint64_t kStampBase = 1048576;

// A file that belongs to whoever holds this: deleted (best effort) when the
// holder drops it. Move-only.
class OwnedFile {
 public:
  explicit OwnedFile(std::filesystem::path path) : path_(std::move(path)) {}
  OwnedFile(OwnedFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  OwnedFile& operator=(OwnedFile&& other) noexcept;
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  ~OwnedFile();

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The memory that early chunks of all jobs may hold while they wait for
// their turn. A chunk that does not fit waits in a spill file instead, so
// memory stays bounded whatever order pieces arrive in. Thread-safe.
struct WaitingBudget {
  uint64_t limit = 0;  // set before the first job opens
  std::atomic<uint64_t> used{0};

  // Takes `bytes` when they fit under the limit.
  bool try_take(uint64_t bytes);
  void give_back(uint64_t bytes);
};

// Bytes taken from a WaitingBudget, given back when the holder drops it.
class BudgetCharge {
 public:
  BudgetCharge() = default;
  BudgetCharge(WaitingBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
  BudgetCharge(BudgetCharge&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
  BudgetCharge& operator=(BudgetCharge&& other) noexcept;
  BudgetCharge(const BudgetCharge&) = delete;
  BudgetCharge& operator=(const BudgetCharge&) = delete;
  ~BudgetCharge();

 private:
  WaitingBudget* budget_ = nullptr;
  uint64_t bytes_ = 0;
};

// One numbered piece of a job's output that waits for its turn: bytes of an
// append or a band, or a file the chunk owns (the finished file of another
// job handed over by copy, or an early piece streamed or spilled to disk).
// Bytes held in memory carry their charges on the waiting budget and on the
// program's memory budget.
struct JobChunk {
  using Bytes = std::string;
  using File = OwnedFile;
  std::variant<Bytes, File> content;
  BudgetCharge charge;
  memory::MemoryCharge memory_charge;
};

// Bytes to write at `offset` of the finished file when the job finishes.
struct JobPatch {
  uint64_t offset = 0;
  std::string bytes;
};

// A job's colour table with the pixel format of its bands.
struct JobColor {
  std::shared_ptr<const ColorTable> table;
  ColorInput input = ColorInput::kU8;
};

struct ExportJob {
  ExportJob() = default;
  ExportJob(ExportFormat job_format, JobFiles& job_files) : format(job_format), files(&job_files) {}
  ExportJob(const ExportJob&) = delete;
  ExportJob& operator=(const ExportJob&) = delete;
  ~ExportJob();

  std::mutex mutex;
  // Under `mutex`:
  std::vector<JobPatch> patches;              // arrival order; written by finish
  uint64_t patch_bytes = 0;                   // the sum of their sizes
  std::optional<std::filesystem::path> temp_path;  // "{id}.tmp" in export-tmp, until deleted or moved away
  ExportFormat format = FileFormat{};
  std::optional<JobColor> color;              // set and replaced whole by the op "color"
  uint64_t next_seq = 0;                      // the seq the file waits for
  std::map<uint64_t, JobChunk> chunks;        // early chunks by seq; every key >= next_seq
  std::set<uint64_t> arriving;                // seqs of appends streaming in now; none in chunks
  bool tail_dirty = false;                    // bytes of a cut-short piece may lie past bytes_written
  uint64_t bytes_written = 0;                 // the file's length
  std::optional<ExportError> stored_error;    // the first failed write; never cleared
  int fd = -1;                                // open for writing until finish closes it
  bool done = false;                          // finished: complete and closed
  bool gone = false;                          // ended by abort, sweep, save or copy; final
  // Outside the lock: the access stamp that the stale sweep reads,
  std::atomic<uint64_t> last_access{kStampBase};
  // and `gone` as a streaming append sees it between reads of its piece.
  std::atomic<bool> ended{false};
  // The operations that write `fd`; fixed at creation.
  JobFiles* files = &system_job_files();
  // Shared by all jobs of a registry; null: early chunks stay in memory.
  WaitingBudget* waiting_budget = nullptr;
  // The program's memory budget, which early chunks held in memory count
  // in; null: they count nowhere.
  std::shared_ptr<memory::MemoryBudget> memory;
};

// Ends the job (gone, for every later check); the caller holds its lock.
void mark_gone(ExportJob& job);

// True when piece `seq` is written, waiting or arriving already; the
// caller holds the job's lock.
bool is_seq_taken(const ExportJob& job, uint64_t seq);

// The state checks of every op that adds to a job, in their order: gone
// (404 "gone"), a stored error (as stored), done (409 "state"). The caller
// holds the job's lock.
Result<void, ExportError> check_writable(const ExportJob& job);

// The checks of the ops that take a finished job's file (read, save), in
// their order: gone (404 "gone"), not finished (409 "state"), the file moved
// away already (404 "gone"). The caller holds the job's lock.
Result<void, ExportError> check_finished(const ExportJob& job);

// Releases the job's resources, the caller holding its lock: closes the
// file, deletes it (best effort) and forgets its path, drops the waiting
// chunks (deleting the files of File chunks). Never fails; a second run
// finds nothing to do. The other fields stay as they are.
void cleanup_job(ExportJob& job);

// Deletes a file, ignoring any failure.
void remove_quietly(const std::filesystem::path& path);

}  // namespace velumora::exporting
