// The pieces of start-up that decide something: which port to bind, how
// many pool workers, how large the read-ahead budget, the launch token and
// address, the emptied export area. Each is a function of its inputs, so
// that the start-up sequence reads as a list and each rule can be tested.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "platform/random.h"
#include "platform/start_failure.h"
#include "server/http_server.h"

namespace velumora::lib {

inline constexpr std::string_view kLoopbackHost = "127.0.0.1";

// Ports to try: the preferred one several times with waits between (an old
// instance may be releasing it), then the fallbacks once each; 0 is any
// free port.
struct PortPlan {
  uint16_t preferred = 47861;
  int preferred_attempts = 5;
  std::chrono::milliseconds retry_wait{300};
  std::vector<uint16_t> fallbacks = {47862, 47863, 47864, 0};
  server::ServerLimits limits;  // of the server bound; tests shorten its deadlines
};

// Binds the server by the plan. Logs to shell.log in `data_dir` when no
// port could be bound (kPort, on kLoopbackHost), and, when `log_fallback`,
// when the server runs on another port than the preferred one.
Result<std::shared_ptr<server::HttpServer>, platform::StartFailure> bind_by_plan(const PortPlan& plan,
                                                                                 const std::filesystem::path& data_dir,
                                                                                 bool log_fallback);

// Worker threads of the shared pool for the setting "performance.mode"
// (null when absent) and the number of online processors.
size_t pool_size_for(const Json* performance_mode, unsigned cpus);

// Bytes of original files the photo library may hold in memory at once.
uint64_t read_ahead_budget(std::optional<uint64_t> memory_bytes);

// 48 lower-case hex digits from 24 random bytes taken in one request.
Result<std::string> make_launch_token(platform::RandomSource& random);

// "http://127.0.0.1:{port}/__k/{token}".
std::string launch_address(uint16_t port, std::string_view token);

// Removes the export folder with its contents and creates it again; both
// failures are ignored (opening a job then fails by its own rules).
void prepare_export_area(const std::filesystem::path& folder);

}  // namespace velumora::lib
