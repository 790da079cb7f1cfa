// The reverse proxy against one curl process, side by side in one run.
//
// A local HTTPS upstream (a child process, so its memory is not counted)
// serves a 1 KB body, a 50 MB body and takes uploads. Each round fetches the
// same N URLs twice with one curl process over one connection: straight
// from the upstream (HTTPS), and through the program's "/api/" proxy (the
// program in process, as the harness starts it). Reported: per-request time
// at p50 and p99 and the proxy's added latency, MB/s of the large body, and
// the program's resident memory while 8 large downloads and 8 large uploads
// stream through it at once. A local JSON route is timed too, as the
// loopback server's own floor.
//
//   build/bench/proxy_bench [rounds=3]
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "support/harness.h"
#include "support/https_upstream.h"
#include "support/temp_dir.h"

namespace {

using namespace velumora;
using namespace velumora::test;

// Times the program's "/api/" proxy against direct HTTPS to a forked upstream, then measures its
// memory under concurrent streams. serve_upstream runs in the child and sends its port back
// through a pipe, and main points the in-process harness's API origin at it. curl_times runs one
// curl process per batch and parses its per-URL times, and percentile and median reduce them into
// one Round per pass. A sampler thread then tracks this process's resident memory while 16 curl
// children stream through the proxy. The child is killed with SIGKILL at the end.
constexpr size_t kSmall = 1024;
constexpr uint64_t kLarge = uint64_t{50} << 20;
constexpr int kSmallCount = 300;
constexpr int kLargeCount = 5;
constexpr int kStreams = 8;
// Each of the 8 downloads and 8 uploads moves 256 MiB, so 16 × 256 = 4096 MiB are in flight, the
// figure printed beside the peak.
constexpr uint64_t kStreamBytes = uint64_t{256} << 20;

// Never returns: after reporting its port it only sleeps in pause() until main kills it. A PUT is
// answered with its body size as text; other targets get a body written raw.
void serve_upstream(int port_pipe) {
  HttpsUpstream upstream([](UpstreamExchange& exchange) {
    const std::string& target = exchange.request.target;
    if (exchange.request.method == "PUT") {
      exchange.reply(200, {}, std::to_string(exchange.request.body_size));
    } else if (target.starts_with("/api/small")) {
      exchange.reply(200, {{"Content-Type", "application/json"}}, std::string(kSmall, 's'));
    } else {
      // "/api/stream…" gets 268,435,456 bytes; "/api/large" and any other target get 52,428,800.
      const uint64_t size = target.starts_with("/api/stream") ? kStreamBytes : kLarge;
      exchange.write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                     std::to_string(size) + "\r\n\r\n");
      static const std::string piece(1 << 20, 'L');
      for (uint64_t sent = 0; sent < size; sent += piece.size()) {
        // The last piece is cut to what remains, so the body matches Content-Length exactly. A
        // failed write means the client is gone, and the loop stops.
        if (!exchange.write(std::string_view(piece).substr(0, std::min<uint64_t>(piece.size(), size - sent)))) return;
      }
    }
  });
  // The port is written as raw bytes; main reads exactly sizeof(uint16_t) of them.
  const uint16_t port = upstream.port();
  (void)!::write(port_pipe, &port, sizeof port);
  ::close(port_pipe);
  for (;;) ::pause();
}

// One process runs all count URLs over one connection. "-w" prints time_total after each transfer,
// one line per URL, and "?i=" keeps the URLs distinct. The result is empty when curl cannot run or
// exits non-zero.
std::vector<double> curl_times(const std::vector<std::string>& extra, const std::string& url, int count) {
  // One process, one connection, each URL with its own "-o".
  std::vector<std::string> full{"curl", "-s", "--noproxy", "*"};
  full.insert(full.end(), extra.begin(), extra.end());
  full.insert(full.end(), {"-w", "%{time_total}\\n"});
  for (int i = 0; i < count; ++i) full.insert(full.end(), {"-o", "/dev/null", url + "?i=" + std::to_string(i)});
  auto run = run_process_capture(full, 1 << 20);
  std::vector<double> times;
  if (!run || run->status != 0) {
    std::fprintf(stderr, "curl failed on %s\n", url.c_str());
    return times;
  }
  // "0.0012\n0.0010\n" yields two times: after the last newline, start equals the output size and
  // the loop ends.
  size_t start = 0;
  while (start < run->output.size()) {
    const size_t end = run->output.find('\n', start);
    times.push_back(std::stod(run->output.substr(start, end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return times;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // Nearest rank, rounded. With 300 values, p=0.99 gives 0.99×299+0.5 = 296.51, so index 296;
  // p=0.5 gives index 150. With 5 values, p=0.5 gives index 2.
  const size_t index = std::min(values.size() - 1, static_cast<size_t>(p * static_cast<double>(values.size() - 1) + 0.5));
  return values[index];
}

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

// Returns the number after the field name; stoull skips the leading spaces and stops before " kB".
// Returns 0 when the field is absent.
uint64_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stoull(line.substr(std::string_view(field).size()));
  }
  return 0;
}

// Times are in milliseconds; throughputs are in 10^6 bytes per second.
struct Round {
  double direct_small_p50, proxied_small_p50, direct_small_p99, proxied_small_p99;
  double direct_mbps, proxied_mbps;
  double local_small_p50;  // a local JSON route: the loopback server's own floor
};

}  // namespace

int main(int argc, char** argv) {
  // A missing argument means 3 rounds; 0, a negative or non-numeric argument means 1.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  const TestCertificates& certificates = test_certificates();  // made before the fork: both sides share them
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return 1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    // The child stays inside serve_upstream until killed, so it never reaches the parent's code.
    serve_upstream(pipe_fds[1]);
  }
  ::close(pipe_fds[1]);
  uint16_t upstream_port = 0;
  // Blocks until the child has bound its port; without those two bytes, main returns 1.
  if (::read(pipe_fds[0], &upstream_port, sizeof upstream_port) != sizeof upstream_port) return 1;
  const std::string origin = "https://127.0.0.1:" + std::to_string(upstream_port);

  int code = 0;
  {
    HarnessOptions options;
    // The agent must trust the test CA, because the upstream's certificate comes from
    // test_certificates().
    options.configure = [&](lib::AppState& state) {
      state.api_base = origin;
      state.api_origin = origin;
      state.http_agent.set_profile([&](agent::AgentSettings settings) {
        settings = agent::proxy_agent_timeouts(std::move(settings));
        settings.ca_file = certificates.ca_file;
        return settings;
      });
    };
    Harness harness(std::move(options));
    const std::string proxied = "http://127.0.0.1:" + std::to_string(harness.port());
    const std::vector<std::string> direct_args{"--cacert", certificates.ca_file.string()};
    const std::vector<std::string> proxied_args{"-H", "Cookie: " + harness.session_cookie()};
    (void)curl_times(proxied_args, proxied + "/api/small", 2);  // builds the agent, loads the jar

    std::vector<Round> results;
    std::printf("round  1KB p50 direct/proxied (ms)  p99 direct/proxied (ms)  50MB direct/proxied (MB/s)\n");
    for (int r = 0; r < rounds; ++r) {
      // Round{} zeroes every field, so a field left unset prints as 0.
      Round round{};
      const auto direct_small = curl_times(direct_args, origin + "/api/small", kSmallCount);
      const auto proxied_small = curl_times(proxied_args, proxied + "/api/small", kSmallCount);
      // A route the program answers itself with the same cookie, which gives the loopback server's
      // floor without any upstream.
      const auto local_small = curl_times(proxied_args, proxied + "/__desktop/info", kSmallCount);
      round.local_small_p50 = percentile(local_small, 0.5) * 1e3;
      const auto direct_large = curl_times(direct_args, origin + "/api/large", kLargeCount);
      const auto proxied_large = curl_times(proxied_args, proxied + "/api/large", kLargeCount);
      // Only the four compared series stop the rounds; an empty local_small just makes percentile
      // report 0.
      if (direct_small.empty() || proxied_small.empty() || direct_large.empty() || proxied_large.empty()) {
        code = 1;
        break;
      }
      round.direct_small_p50 = percentile(direct_small, 0.5) * 1e3;
      round.proxied_small_p50 = percentile(proxied_small, 0.5) * 1e3;
      round.direct_small_p99 = percentile(direct_small, 0.99) * 1e3;
      round.proxied_small_p99 = percentile(proxied_small, 0.99) * 1e3;
      // 52.4288 MB over the median seconds; a median of 0.1 s gives about 524 MB/s.
      round.direct_mbps = static_cast<double>(kLarge) / 1e6 / median(direct_large);
      round.proxied_mbps = static_cast<double>(kLarge) / 1e6 / median(proxied_large);
      results.push_back(round);
      std::printf("%5d  %8.3f / %8.3f            %8.3f / %8.3f        %7.0f / %7.0f    local route p50 %.3f ms\n",
                  r + 1, round.direct_small_p50, round.proxied_small_p50, round.direct_small_p99,
                  round.proxied_small_p99, round.direct_mbps, round.proxied_mbps, round.local_small_p50);
    }
    if (!results.empty()) {
      // Gathers one figure per round; results is non-empty here, so spread can dereference its min
      // and max.
      auto pick = [&](auto field) {
        std::vector<double> values;
        for (const Round& round : results) values.push_back(field(round));
        return values;
      };
      auto spread = [](std::vector<double> v) {
        auto [lo, hi] = std::minmax_element(v.begin(), v.end());
        return std::pair(*lo, *hi);
      };
      const auto added50 = pick([](const Round& x) { return x.proxied_small_p50 - x.direct_small_p50; });
      const auto added99 = pick([](const Round& x) { return x.proxied_small_p99 - x.direct_small_p99; });
      // Below 1 means the proxied transfer was slower than the direct one.
      const auto ratio = pick([](const Round& x) { return x.proxied_mbps / x.direct_mbps; });
      std::printf("median added latency 1KB: p50 %.3f ms [%.3f..%.3f], p99 %.3f ms [%.3f..%.3f]\n", median(added50),
                  spread(added50).first, spread(added50).second, median(added99), spread(added99).first,
                  spread(added99).second);
      std::printf("median 50MB throughput proxied/direct: %.2f [%.2f..%.2f]\n", median(ratio), spread(ratio).first,
                  spread(ratio).second);
    }

    // Memory: 8 downloads and 8 uploads at once, each of kStreamBytes.
    TempDir scratch;
    const auto upload_file = scratch / "upload.bin";
    // The temporary ofstream creates the file, and resize_file extends it to kStreamBytes, so each
    // "-T" upload sends 256 MiB.
    std::filesystem::resize_file((std::ofstream(upload_file), upload_file), kStreamBytes);
    // This is the resident memory of this process, which holds the program; the upstream child's
    // memory is not included.
    const uint64_t rss_before = status_kib("VmRSS:");
    std::atomic<bool> sampling{true};
    std::atomic<uint64_t> rss_peak{rss_before};
    // Polls every 20 ms, so a peak shorter than that can be missed.
    std::thread sampler([&] {
      while (sampling) {
        rss_peak = std::max<uint64_t>(rss_peak, status_kib("VmRSS:"));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    std::vector<pid_t> children;
    ProcessOptions quiet;
    quiet.null_stdout = quiet.null_stderr = quiet.null_stdin = true;
    const auto started = std::chrono::steady_clock::now();
    // Each i starts one download and one upload. A process that fails to start is left out of
    // children and is not counted in failures.
    for (int i = 0; i < kStreams; ++i) {
      std::vector<std::string> down{"curl", "-s", "--noproxy", "*", "-o", "/dev/null", "-H", "Cookie: " + harness.session_cookie(),
                                    proxied + "/api/stream?" + std::to_string(i)};
      std::vector<std::string> up{"curl",  "-s", "--noproxy", "*", "-o", "/dev/null", "-H", "Cookie: " + harness.session_cookie(),
                                  "-H", "Expect:", "-T", upload_file.string(), proxied + "/api/upload?" + std::to_string(i)};
      for (auto* args : {&down, &up}) {
        if (auto pid = start_process(*args, quiet)) children.push_back(*pid);
      }
    }
    int failures = 0;
    for (pid_t pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      // Exiting on a signal or with a non-zero status both count as a failure.
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Sampling stops only after every child has been reaped, so the peak covers all the transfers.
    sampling = false;
    sampler.join();
    std::printf("memory: %d streams of %llu MiB (%d down, %d up) in %.1f s; resident %.1f MiB before, peak %.1f MiB "
                "(+%.1f MiB for %llu MiB in flight); %d failed\n",
                2 * kStreams, static_cast<unsigned long long>(kStreamBytes >> 20), kStreams, kStreams, seconds,
                static_cast<double>(rss_before) / 1024, static_cast<double>(rss_peak.load()) / 1024,
                static_cast<double>(rss_peak.load() - rss_before) / 1024,
                static_cast<unsigned long long>((2 * kStreams * kStreamBytes) >> 20), failures);
    // Any failed stream makes the run exit with 1, as a failed round does.
    if (failures) code = 1;
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  return code;
}
