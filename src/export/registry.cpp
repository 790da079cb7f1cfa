/*
 * Keeps the export jobs in a map by id under jobs_mutex, and stamps every lookup with whole
 * seconds since the registry was built. Opening a job first sweeps jobs left unused past stale_age
 * and releases idle band spares, then creates the temp file and enters the new job. Each path here
 * that ends a job takes it out of the map under jobs_mutex, then marks it gone and cleans it under
 * its own lock, with the two locks never held together.
 */
#include "export/registry.h"

#include <array>

#include "base/files.h"
#include "platform/ids.h"

namespace velumora::exporting {
namespace {

// Ends every job whose last lookup lies more than stale_age whole seconds
// back. The stamp is read before the table's lock, and the jobs are cleaned
// after it was released.
void sweep_stale_jobs(ExportRegistry& registry) {
  const uint64_t now = registry.current_stamp();
  // Example: now 1000 and stale_age 600 give threshold 400, so a job last stamped 399 is ended and
  // one stamped 400 is kept; when now does not exceed stale_age the threshold is 0 and nothing is
  // ended.
  const uint64_t threshold = now > registry.stale_age ? now - registry.stale_age : 0;
  std::vector<std::shared_ptr<ExportJob>> stale;
  {
    std::lock_guard lock(registry.jobs_mutex);
    std::vector<std::string> ids;
    for (const auto& [id, job] : registry.jobs) {
      // An atomic read without the job's lock, since lookup_job stores the stamp after releasing
      // jobs_mutex.
      if (job->last_access.load() < threshold) ids.push_back(id);
    }
    // Ids are collected first because erasing inside the range-for would invalidate its iterator.
    stale = take_stale_jobs(registry.jobs, ids);
  }
  for (const auto& job : stale) {
    std::lock_guard lock(job->mutex);
    mark_gone(*job);
    cleanup_job(*job);
  }
}

}  // namespace

ExportRegistry::ExportRegistry(std::filesystem::path tmp_folder, const platform::Clock& clock_source,
                               platform::RandomSource& random_source,
                               std::shared_ptr<memory::MemoryBudget> memory_budget)
    : tmp_dir(std::move(tmp_folder)),
      clock(clock_source),
      random(random_source),
      memory(std::move(memory_budget)),
      base_instant(clock_source.now()),
      band_spares(memory, [this] { return current_stamp(); }) {}

uint64_t ExportRegistry::current_stamp() const {
  const auto now = clock.now();
  // A clock that stepped back before base_instant gives kStampBase instead of a wrapped unsigned
  // difference.
  if (now < base_instant) return kStampBase;
  // Truncates: 2.9 seconds after base_instant is stamp kStampBase + 2.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - base_instant).count();
  return kStampBase + static_cast<uint64_t>(seconds);
}

Result<std::string, ExportError> open_job(ExportRegistry& registry, const ExportFormat& format) {
  sweep_stale_jobs(registry);
  registry.band_spares.release_idle(registry.current_stamp());
  std::string id = platform::make_random_id(registry.random, registry.clock);
  const std::filesystem::path path = registry.tmp_dir / (id + ".tmp");
  // A failure shows in the creation of the file.
  (void)create_folders(registry.tmp_dir);
  JobFiles& files = *registry.files.load();
  auto fd = files.create(path);
  if (!fd) return export_os_error(fd.error().code);

  auto job = std::make_shared<ExportJob>(format, files);
  job->temp_path = path;
  job->fd = *fd;
  job->waiting_budget = &registry.waiting_budget;
  job->memory = registry.memory;
  job->last_access = registry.current_stamp();
  bool entered = false;
  {
    std::lock_guard lock(registry.jobs_mutex);
    entered = registry.jobs.emplace(id, job).second;
  }
  // The id of a job whose file was deleted from outside came up again: the
  // new file is dropped with the new job, the standing job keeps its entry.
  if (!entered) return ExportError::kIo;
  return id;
}

Result<std::shared_ptr<ExportJob>, ExportError> lookup_job(ExportRegistry& registry, std::string_view id) {
  std::shared_ptr<ExportJob> job;
  {
    std::lock_guard lock(registry.jobs_mutex);
    const auto it = registry.jobs.find(std::string(id));
    if (it == registry.jobs.end()) return ExportError::kGone;
    job = it->second;
  }
  // Stamped after the table's lock is released, so a sweep may take the job meanwhile; the caller
  // still holds it through the shared_ptr.
  job->last_access.store(registry.current_stamp());
  return job;
}

std::shared_ptr<ExportJob> remove_job(ExportRegistry& registry, std::string_view id) {
  std::lock_guard lock(registry.jobs_mutex);
  const auto it = registry.jobs.find(std::string(id));
  if (it == registry.jobs.end()) return nullptr;
  auto job = std::move(it->second);
  registry.jobs.erase(it);
  return job;
}

std::vector<std::shared_ptr<ExportJob>> take_stale_jobs(JobMap& jobs, const std::vector<std::string>& ids) {
  std::vector<std::shared_ptr<ExportJob>> removed;
  for (const std::string& id : ids) {
    const auto it = jobs.find(id);
    // A missing id is skipped, so a duplicate in ids removes its job only once.
    if (it == jobs.end()) continue;
    removed.push_back(std::move(it->second));
    jobs.erase(it);
  }
  return removed;
}

void abort_job(ExportRegistry& registry, std::string_view id) {
  const auto job = remove_job(registry, id);
  // An unknown id does nothing, so a second abort of the same id does nothing.
  if (!job) return;
  std::lock_guard lock(job->mutex);
  mark_gone(*job);
  cleanup_job(*job);
}

Result<ExportFormat, ExportError> job_snapshot(ExportRegistry& registry, std::string_view id) {
  auto job = lookup_job(registry, id);
  if (!job) return job.error();
  std::lock_guard lock((*job)->mutex);
  return (*job)->format;
}

Result<void, ExportError> install_color_table(ExportRegistry& registry, std::string_view id,
                                              std::shared_ptr<const ColorTable> table, ColorInput input) {
  auto found = lookup_job(registry, id);
  if (!found) return found.error();
  ExportJob& job = **found;
  std::lock_guard lock(job.mutex);
  if (auto writable = check_writable(job); !writable) return writable.error();
  // Replaces any table installed earlier.
  job.color = JobColor{std::move(table), input};
  return {};
}

}  // namespace velumora::exporting
