/*
 * Turns start-up settings and machine facts into concrete choices: an ordered list of ports to
 * bind, a worker count, a read-ahead byte budget, a random launch token and the loopback address
 * built from it, and a fresh export folder. Only bind_by_plan writes to the shell log, on a
 * fallback or on total failure.
 */
#include "lib/startup.h"

#include <array>
#include <thread>

#include "base/files.h"
#include "base/text.h"
#include "base/shell_log.h"

namespace velumora::lib {

Result<std::shared_ptr<server::HttpServer>, platform::StartFailure> bind_by_plan(const PortPlan& plan,
                                                                                 const std::filesystem::path& data_dir,
                                                                                 bool log_fallback) {
  // The preferred port is repeated preferred_attempts times (a negative count gives none), and the
  // fallbacks follow; with the defaults that is five tries of 47861, then 47862, 47863, 47864 and
  // 0.
  std::vector<uint16_t> attempts(static_cast<size_t>(std::max(plan.preferred_attempts, 0)), plan.preferred);
  const size_t preferred_count = attempts.size();
  attempts.insert(attempts.end(), plan.fallbacks.begin(), plan.fallbacks.end());
  for (size_t i = 0; i < attempts.size(); ++i) {
    // Waits only between tries of the preferred port, never before the first try or before any
    // fallback.
    if (i > 0 && i < preferred_count) std::this_thread::sleep_for(plan.retry_wait);
    auto bound = server::HttpServer::bind(kLoopbackHost, attempts[i], plan.limits);
    if (!bound) continue;
    // Read back from the server, so a fallback of 0 logs the port the system actually chose.
    const uint16_t port = (*bound)->port();
    if (log_fallback && i >= preferred_count) {
      append_shell_log(data_dir, "cổng " + std::to_string(plan.preferred) + " bận, dùng cổng " +
                                                  std::to_string(port) + " (album cũ sẽ không thấy)");
    }
    return std::move(*bound);
  }
  append_shell_log(data_dir, "không mở được cổng nào");
  return platform::StartFailure{platform::StartFailure::Step::kPort, std::string(kLoopbackHost), ""};
}

size_t pool_size_for(const Json* performance_mode, unsigned cpus) {
  const std::string mode = performance_mode && performance_mode->is_string() ? performance_mode->get<std::string>() : "";
  if (mode == "light") return 2;
  // A missing or unknown mode takes half the processors, and balanced takes a quarter; with 16
  // CPUs that is 8, or 4 when balanced, while 4 CPUs balanced gives 1, which is raised to 2.
  const size_t share = mode == "balanced" ? cpus / 4 : cpus / 2;
  return std::max<size_t>(2, share);
}

uint64_t read_ahead_budget(std::optional<uint64_t> memory_bytes) {
  constexpr uint64_t kUnknownBudget = 536870912;  // 512 MiB
  constexpr uint64_t kSmallMachine = 536870912;
  constexpr uint64_t kSmallBudget = 67108864;  // 64 MiB
  constexpr uint64_t kMaxBudget = 2147483648;  // 2 GiB
  if (!memory_bytes || *memory_bytes == 0) return kUnknownBudget;
  if (*memory_bytes < kSmallMachine) return kSmallBudget;
  // An eighth of memory, capped at 2 GiB: 4 GiB gives 512 MiB, and 32 GiB gives 2 GiB.
  return std::min(*memory_bytes / 8, kMaxBudget);
}

Result<std::string> make_launch_token(platform::RandomSource& random) {
  std::array<uint8_t, 24> bytes{};
  if (auto filled = random.fill(bytes); !filled) return filled.error();
  return hex_lower(bytes);
}

std::string launch_address(uint16_t port, std::string_view token) {
  std::string address = "http://";
  address += kLoopbackHost;
  address += ':';
  address += std::to_string(port);
  address += "/__k/";
  address += token;
  return address;
}

void prepare_export_area(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  (void)create_folders(folder);
}

}  // namespace velumora::lib
