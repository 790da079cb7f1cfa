// The export writer's job table: every export job by id, the folder of
// their temporary files ("export-tmp", which belongs to the writer alone)
// and the table of shared pixel slots. Built once at start-up, after
// export-tmp was emptied, and shared by all request threads until exit.
//
// Locks: `jobs_mutex` guards only the map and is never held during file
// work; each job has its own mutex. A job's lock may be held while the
// map's is taken, never the reverse. Failures are ExportError values.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "export/band_spares.h"
#include "export/job.h"
#include "export/job_files.h"
#include "export/slots.h"
#include "memory/budget.h"
#include "platform/clock.h"
#include "platform/random.h"

namespace velumora::exporting {

// A job not looked up for longer than this is swept when a job is opened.
inline constexpr uint64_t kStaleJobAge = 3600;
// Early chunks of all jobs held in memory at once; the rest wait on disk.
inline constexpr uint64_t kWaitingChunkMemory = 64ull << 20;

using JobMap = std::unordered_map<std::string, std::shared_ptr<ExportJob>>;

struct ExportRegistry {
  ExportRegistry(std::filesystem::path tmp_folder, const platform::Clock& clock_source,
                 platform::RandomSource& random_source, std::shared_ptr<memory::MemoryBudget> memory_budget);
  ExportRegistry(const ExportRegistry&) = delete;
  ExportRegistry& operator=(const ExportRegistry&) = delete;

  // Whole seconds since base_instant plus kStampBase (kStampBase when the
  // clock reads earlier than base_instant).
  uint64_t current_stamp() const;

  const std::filesystem::path tmp_dir;
  const platform::Clock& clock;          // monotonic stamps, wall-clock id fallback
  platform::RandomSource& random;        // job ids
  // The program's memory budget: band buffers, early pieces held in
  // memory, spare bands. Never null.
  const std::shared_ptr<memory::MemoryBudget> memory;
  const std::chrono::steady_clock::time_point base_instant;
  std::mutex jobs_mutex;
  JobMap jobs;
  const uint64_t stale_age = kStaleJobAge;
  ExportSlotProvider slot_provider = answer_none;
  std::shared_mutex slot_table_mutex;
  std::vector<SlotRegion> slot_table;
  std::mutex slot_refresh;
  // The file operations new jobs write with. Tests put a fake here before
  // they open jobs; a job keeps the one it was created with.
  std::atomic<JobFiles*> files{&system_job_files()};
  // Memory for early chunks, shared by every job of this registry. Tests
  // may lower the limit before they open jobs.
  WaitingBudget waiting_budget{kWaitingChunkMemory};
  // Converted bands done with, for the next bands to convert into. Last:
  // its releasing thread reads the clock above until it is destroyed.
  BandSpares band_spares;
};

// Sweeps idle jobs and idle band spares, then creates a job of `format` with a new id and its
// empty file "{id}.tmp" in tmp_dir (created again with its parents when
// missing). Returns the id: 24 lower-case hex digits. Fails with 507
// "disk_full" or 500 "io" when the file cannot be created; the sweep
// stands all the same.
Result<std::string, ExportError> open_job(ExportRegistry& registry, const ExportFormat& format);

// Finds a job by its exact id and stamps it with the current time. Unknown
// ids (also jobs already ended) give 404 "gone". The job's state is not
// looked at: callers check it under the job's lock.
Result<std::shared_ptr<ExportJob>, ExportError> lookup_job(ExportRegistry& registry, std::string_view id);

// Takes the id's entry out of the table and returns its job, untouched;
// null for an unknown id.
std::shared_ptr<ExportJob> remove_job(ExportRegistry& registry, std::string_view id);

// The removal step of the sweep, with the table's lock held by the caller:
// removes each listed id and returns the removed jobs in list order.
std::vector<std::shared_ptr<ExportJob>> take_stale_jobs(JobMap& jobs, const std::vector<std::string>& ids);

// Ends a job if the id is known: out of the table, then `gone` and
// cleanup_job under its lock. Never fails.
void abort_job(ExportRegistry& registry, std::string_view id);

// The job's format, whatever its state.
Result<ExportFormat, ExportError> job_snapshot(ExportRegistry& registry, std::string_view id);

// Installs (or replaces) the job's colour table after the state checks of
// check_writable. On failure the job keeps the table it had.
Result<void, ExportError> install_color_table(ExportRegistry& registry, std::string_view id,
                                              std::shared_ptr<const ColorTable> table, ColorInput input);

}  // namespace velumora::exporting
