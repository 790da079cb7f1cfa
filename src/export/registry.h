// The export writer's job table: every open export job by id, the folder of
// their temporary files, and the table of shared pixel slots (always empty
// on this platform). Built once at start-up and shared by all request
// threads; the map's mutex guards only the map, each job has its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "http/api.h"
#include "platform/clock.h"

namespace velumora::exporting {

// Access stamps start here so that a stamp of 0 always reads as stale.
inline constexpr uint64_t kStampBase = 1048576;
// A job not looked up for this long is swept when the next job is opened.
inline constexpr uint64_t kStaleJobAge = 3600;

// One export job. Every field but the access stamp is guarded by `mutex`.
struct ExportJob {
  std::mutex mutex;
  bool gone = false;  // ended by abort, sweep, save or copy
  bool done = false;  // "finish" completed: the output file is whole and closed
  std::optional<std::filesystem::path> output_path;  // the "{id}.tmp" file, until moved away
  uint64_t bytes_written = 0;
  std::atomic<uint64_t> access_stamp{kStampBase};
};

// A shared memory region the page could fill with pixels.
struct SlotRegion {
  uintptr_t address = 0;
  size_t length = 0;
};

// Source of shared pixel regions; none exist on this platform.
using ExportSlotProvider = std::function<std::optional<std::vector<SlotRegion>>()>;

// The slot provider of this platform: never offers a region.
std::optional<std::vector<SlotRegion>> answer_none();

struct ExportRegistry {
  ExportRegistry(std::filesystem::path tmp_folder, const platform::Clock& clock);
  ExportRegistry(const ExportRegistry&) = delete;
  ExportRegistry& operator=(const ExportRegistry&) = delete;

  // Seconds since base_instant plus kStampBase (kStampBase when the clock
  // reads earlier than base_instant).
  uint64_t current_stamp() const;

  const std::filesystem::path tmp_dir;
  const platform::Clock& clock;
  const std::chrono::steady_clock::time_point base_instant;
  std::mutex jobs_mutex;
  std::unordered_map<std::string, std::shared_ptr<ExportJob>> jobs;
  const uint64_t stale_age = kStaleJobAge;
  ExportSlotProvider slot_provider = answer_none;
  std::shared_mutex slots_mutex;
  std::vector<SlotRegion> slots;
  std::mutex slots_refresh;
};

// Finds a job by its exact id and stamps it with the current time. Unknown
// ids (also jobs already ended) give 404 "gone".
Result<std::shared_ptr<ExportJob>, http::ApiError> lookup_job(ExportRegistry& registry, std::string_view id);

}  // namespace velumora::exporting
