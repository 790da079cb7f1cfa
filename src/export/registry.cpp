#include "export/registry.h"

namespace velumora::exporting {

std::optional<std::vector<SlotRegion>> answer_none() { return std::nullopt; }

ExportRegistry::ExportRegistry(std::filesystem::path tmp_folder, const platform::Clock& clock_source)
    : tmp_dir(std::move(tmp_folder)), clock(clock_source), base_instant(clock_source.now()) {}

uint64_t ExportRegistry::current_stamp() const {
  const auto now = clock.now();
  if (now < base_instant) return kStampBase;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - base_instant).count();
  return kStampBase + static_cast<uint64_t>(seconds);
}

Result<std::shared_ptr<ExportJob>, http::ApiError> lookup_job(ExportRegistry& registry, std::string_view id) {
  std::shared_ptr<ExportJob> job;
  {
    std::lock_guard lock(registry.jobs_mutex);
    const auto it = registry.jobs.find(std::string(id));
    if (it == registry.jobs.end()) return http::ApiError{"gone", 404};
    job = it->second;
  }
  job->access_stamp.store(registry.current_stamp());
  return job;
}

}  // namespace velumora::exporting
