/*
 * Builds the JSON facts the page reads about the program and the machine it runs on.
 */
#include "desktop_api/machine_info.h"

#include <cmath>

#include "config/app_identity.h"

namespace velumora::desktop_api {

Json desktop_edition() { return Json{{"arch", "x86_64"}, {"platform", "macos"}, {"version", config::kVersion}}; }

std::optional<double> memory_gib(std::optional<uint64_t> memory_bytes) {
  if (!memory_bytes || *memory_bytes == 0) return std::nullopt;
  // Bytes to GiB, times 10, rounded, divided by 10: 3,000,000,000 bytes is 2.794 GiB, 27.94 rounds
  // to 28, giving 2.8.
  const double gib = std::round(static_cast<double>(*memory_bytes) / 1073741824.0 * 10.0) / 10.0;
  if (!std::isfinite(gib)) return std::nullopt;
  return gib;
}

Json machine_info(const platform::Machine& machine) {
  const unsigned cores = machine.online_cpus().value_or(1);
  Json info = Json::object();
  // A reported count of 0 is sent as 1, as is an unknown one.
  info["cores"] = cores == 0 ? 1 : cores;
  info["gpu"] = nullptr;
  const auto gib = memory_gib(machine.memory_bytes());
  info["memoryGb"] = gib ? Json(*gib) : Json(nullptr);
  return info;
}

}  // namespace velumora::desktop_api
