// Load on the loopback server, beside nginx serving the same file in the
// same run. Not a test: it prints figures and ratios.
//
//   server_bench <velumora binary> <asset path> <nginx port> [seconds per run]
//
// 1. Static asset with keep-alive clients (1, 8, 96, 256) against the
//    program and against nginx: requests/s, p50, p99, and the fewest
//    requests any one client completed (0 means a starved client).
// 2. The program's refusal-only rate: the same load without the session
//    cookie, all answered 403 by the accepting thread. It bounds what that
//    thread can admit.
// 3. The window's requests (each on a fresh connection, with the cookie)
//    while hostile local peers are attached without the cookie: 300
//    trickling heads, 300 silent connections and 100 peers that never read
//    their refusals; the peers reconnect whenever the server drops them.
// 4. The window's requests while 96 cookie-holding peers hold every request
//    slot with bodies: once trickling a byte every 3 s, once stalled after
//    their first body byte.
//
// The program runs as a child, headless, with a home of its own; its
// address gives the port and the launch token, from which the session
// cookie follows. Run it inside `unshare -n` so that its ports are private.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// --- sockets -----------------------------------------------------------------

using velumora::bench::connect_to;

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads one response (head and Content-Length body) into `status`; keeps
// what follows in `pending`. False on a closed or failed connection, or
// when `deadline` passes.
bool read_response(int fd, std::string& pending, int& status, Clock::time_point deadline) {
  size_t head_end;
  char buffer[65536];
  const auto fill = [&]() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, static_cast<int>(left)) <= 0) return false;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<size_t>(n));
    return true;
  };
  while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
    if (!fill()) return false;
  }
  status = std::atoi(pending.c_str() + 9);
  size_t length = 0;
  const std::string head = pending.substr(0, head_end);
  for (const char* name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
    if (const size_t at = head.find(name); at != std::string::npos)
      length = std::strtoull(head.c_str() + at + strlen(name), nullptr, 10);
  }
  const size_t total = head_end + 4 + length;
  while (pending.size() < total) {
    if (!fill()) return false;
  }
  pending.erase(0, total);
  return true;
}

// --- figures -----------------------------------------------------------------

struct LoadFigures {
  double rps = 0;
  double p50_ms = 0;
  double p99_ms = 0;
  uint64_t fewest = 0;  // requests completed by the least served client
  uint64_t errors = 0;
};

double percentile(std::vector<double>& values, double q) {
  if (values.empty()) return 0;
  const size_t at = std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())));
  std::nth_element(values.begin(), values.begin() + static_cast<long>(at), values.end());
  return values[at];
}

// `clients` keep-alive clients each sending `request` in a loop for `seconds`.
LoadFigures run_load(uint16_t port, const std::string& request, int expected_status, size_t clients, double seconds) {
  std::vector<std::vector<double>> latencies(clients);
  std::vector<uint64_t> errors(clients, 0);
  std::atomic<bool> go{false};
  const auto start_at = Clock::now() + 200ms;
  const auto end_at = start_at + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (size_t i = 0; i < clients; ++i) {
    threads.emplace_back([&, i] {
      int fd = -1;
      std::string pending;
      while (!go) std::this_thread::yield();
      while (Clock::now() < end_at) {
        if (fd < 0) {
          fd = connect_to(port);
          pending.clear();
          if (fd < 0) {
            ++errors[i];
            std::this_thread::sleep_for(1ms);
            continue;
          }
        }
        const auto sent = Clock::now();
        int status = 0;
        if (!send_all(fd, request) || !read_response(fd, pending, status, end_at + 5s) || status != expected_status) {
          ++errors[i];
          ::close(fd);
          fd = -1;
          continue;
        }
        latencies[i].push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
      }
      if (fd >= 0) ::close(fd);
    });
  }
  std::this_thread::sleep_until(start_at);
  go = true;
  for (auto& t : threads) t.join();
  LoadFigures figures;
  std::vector<double> all;
  figures.fewest = UINT64_MAX;
  for (size_t i = 0; i < clients; ++i) {
    all.insert(all.end(), latencies[i].begin(), latencies[i].end());
    figures.fewest = std::min<uint64_t>(figures.fewest, latencies[i].size());
    figures.errors += errors[i];
  }
  figures.rps = static_cast<double>(all.size()) / seconds;
  figures.p50_ms = percentile(all, 0.50);
  figures.p99_ms = percentile(all, 0.99);
  return figures;
}

// --- the program ---------------------------------------------------------------

struct Program {
  pid_t pid = -1;
  uint16_t port = 0;
  std::string token;
};

Program start_program(const std::string& binary) {
  char home_template[] = "/tmp/velumora-bench-XXXXXX";
  const std::string home = ::mkdtemp(home_template);
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  Program program;
  program.pid = ::fork();
  if (program.pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    const std::string home_var = "HOME=" + home;
    char* env[] = {const_cast<char*>(home_var.c_str()), const_cast<char*>("VELUMORA_HEADLESS=1"),
                   const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    ::execve(binary.c_str(), argv, env);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  static const std::regex kAddress(R"(^http://127\.0\.0\.1:(\d+)/__k/([0-9a-f]{48})$)");
  std::smatch match;
  if (!std::regex_match(line, match, kAddress)) {
    std::fprintf(stderr, "server_bench: the program printed no address: %s\n", line.c_str());
    std::exit(1);
  }
  program.port = static_cast<uint16_t>(std::stoi(match[1]));
  program.token = match[2];
  return program;
}

std::string host_header(uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

std::string cookie_header(const Program& p) { return "Cookie: vmd_" + std::to_string(p.port) + "=" + p.token + "\r\n"; }

// --- hostile peers -------------------------------------------------------------

// Peers that reconnect whenever the server drops them, all driven by one
// thread with non-blocking sockets, until stopped.
class Peers {
 public:
  enum class Kind { kTrickleHead, kSilent, kDeafRefused, kTrickleBody, kStalledBody };

  Peers(uint16_t port, Kind kind, size_t count, std::string head)
      : port_(port), kind_(kind), head_(std::move(head)), fds_(count, -1), sent_(count, 0) {
    thread_ = std::thread([this] { run(); });
  }
  ~Peers() {
    stop_ = true;
    thread_.join();
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  uint64_t reconnects() const { return reconnects_; }

 private:
  bool dropped(int fd) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 0) <= 0) return false;
    char sink[65536];
    const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN);
  }

  void reopen(size_t i) {
    if (fds_[i] >= 0) {
      ::close(fds_[i]);
      ++reconnects_;
    }
    fds_[i] = connect_to(port_, false);
    sent_[i] = 0;
  }

  void tick(size_t i) {
    int& fd = fds_[i];
    if (fd < 0 || (kind_ != Kind::kDeafRefused && dropped(fd))) reopen(i);
    if (fd < 0) return;
    switch (kind_) {
      case Kind::kSilent:
        return;
      case Kind::kTrickleHead:
      case Kind::kTrickleBody:
      case Kind::kStalledBody: {
        // The head at once for bodies, then a byte per tick.
        const size_t want = kind_ == Kind::kTrickleHead ? 1 : (sent_[i] == 0 ? head_.size() + 1 : 1);
        if (kind_ == Kind::kStalledBody && sent_[i] > 0) return;
        std::string bytes;
        for (size_t k = 0; k < want; ++k) {
          bytes += sent_[i] + k < head_.size() ? head_[sent_[i] + k] : 'a';
        }
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0 && errno != EAGAIN) reopen(i);
        if (n > 0) sent_[i] += static_cast<size_t>(n);
        return;
      }
      case Kind::kDeafRefused: {
        // Requests without the cookie, pipelined; answers are never read.
        for (int k = 0; k < 64; ++k) {
          const ssize_t n = ::send(fd, head_.data(), head_.size(), MSG_NOSIGNAL);
          if (n < 0 && errno == EAGAIN) return;
          if (n <= 0) {
            reopen(i);
            return;
          }
        }
        return;
      }
    }
  }

  void run() {
    const auto gap = kind_ == Kind::kDeafRefused ? 20ms : (kind_ == Kind::kSilent ? 500ms : 3000ms);
    auto next = Clock::now();
    while (!stop_) {
      if (Clock::now() >= next) {
        for (size_t i = 0; i < fds_.size(); ++i) tick(i);
        next = Clock::now() + gap;
      }
      // Drops are noticed between ticks.
      if (kind_ != Kind::kDeafRefused) {
        for (size_t i = 0; i < fds_.size(); ++i) {
          if (fds_[i] >= 0 && dropped(fds_[i])) reopen(i);
        }
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  uint16_t port_;
  Kind kind_;
  std::string head_;
  std::vector<int> fds_;
  std::vector<size_t> sent_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> reconnects_{0};
  std::thread thread_;
};

struct WindowFigures {
  double p50_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
  size_t unanswered = 0;
  size_t count = 0;
  double connect_max_ms = 0;  // the slowest TCP connect among them
};

// `count` window requests, one every `gap`, each on a fresh connection and
// each given up to `patience`; issued from their own threads so that a
// slow answer does not delay the next request.
WindowFigures window_requests(const Program& p, const std::string& target, size_t count, std::chrono::milliseconds gap,
                              std::chrono::seconds patience) {
  const std::string request =
      "GET " + target + " HTTP/1.1\r\n" + host_header(p.port) + cookie_header(p) + "Connection: close\r\n\r\n";
  std::vector<double> latencies(count, -1);
  std::vector<double> connects(count, 0);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      const auto start = Clock::now();
      const int fd = connect_to(p.port);
      connects[i] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      std::string pending;
      int status = 0;
      if (fd >= 0 && send_all(fd, request) && read_response(fd, pending, status, start + patience) && status == 200) {
        latencies[i] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      }
      if (fd >= 0) ::close(fd);
    });
    std::this_thread::sleep_for(gap);
  }
  for (auto& t : threads) t.join();
  WindowFigures figures;
  figures.count = count;
  std::vector<double> answered;
  for (double l : latencies) {
    if (l < 0) {
      ++figures.unanswered;
    } else {
      answered.push_back(l);
    }
  }
  figures.connect_max_ms = *std::max_element(connects.begin(), connects.end());
  if (!answered.empty()) {
    figures.max_ms = *std::max_element(answered.begin(), answered.end());
    figures.p50_ms = percentile(answered, 0.50);
    figures.p99_ms = percentile(answered, 0.99);
  }
  return figures;
}

// TcpExt ListenOverflows of this network namespace: connections dropped
// because a listen queue was full (their SYN is retried after a second).
uint64_t listen_overflows() {
  FILE* file = std::fopen("/proc/net/netstat", "r");
  if (file == nullptr) return 0;
  char names[8192];
  char values[8192];
  uint64_t found = 0;
  while (std::fgets(names, sizeof names, file) && std::fgets(values, sizeof values, file)) {
    if (std::strncmp(names, "TcpExt:", 7) != 0) continue;
    std::vector<std::string> keys;
    for (char* t = std::strtok(names, " \n"); t; t = std::strtok(nullptr, " \n")) keys.push_back(t);
    size_t index = 0;
    for (char* t = std::strtok(values, " \n"); t; t = std::strtok(nullptr, " \n"), ++index) {
      if (index < keys.size() && keys[index] == "ListenOverflows") found = std::strtoull(t, nullptr, 10);
    }
  }
  std::fclose(file);
  return found;
}

void print_window(const char* name, const WindowFigures& f) {
  std::printf("%-40s p50 %8.1f ms  p99 %8.1f ms  max %8.1f ms  unanswered %zu/%zu  slowest connect %7.1f ms\n", name,
              f.p50_ms, f.p99_ms, f.max_ms, f.unanswered, f.count, f.connect_max_ms);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: server_bench <velumora binary> <asset path> <nginx port> [seconds per run]\n");
    return 1;
  }
  ::signal(SIGPIPE, SIG_IGN);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const std::string binary = argv[1];
  const std::string asset = argv[2];
  const auto nginx_port = static_cast<uint16_t>(std::atoi(argv[3]));
  const double seconds = argc > 4 ? std::atof(argv[4]) : 3.0;

  const Program program = start_program(binary);
  const std::string ours =
      "GET " + asset + " HTTP/1.1\r\n" + host_header(program.port) + cookie_header(program) + "\r\n";
  const std::string refused = "GET " + asset + " HTTP/1.1\r\n" + host_header(program.port) + "\r\n";
  const std::string theirs = "GET " + asset + " HTTP/1.1\r\n" + host_header(nginx_port) + "\r\n";

  // For profiling: only the program under one static load.
  if (const char* only = std::getenv("SERVER_BENCH_PROFILE_CLIENTS")) {
    const LoadFigures a = run_load(program.port, ours, 200, std::strtoul(only, nullptr, 10), seconds);
    std::printf("profile load: %.0f rps, p50 %.2f ms, p99 %.2f ms\n", a.rps, a.p50_ms, a.p99_ms);
    ::kill(program.pid, SIGTERM);
    ::waitpid(program.pid, nullptr, 0);
    return 0;
  }

  const bool attacks_only = std::getenv("SERVER_BENCH_ATTACKS_ONLY") != nullptr;
  if (!attacks_only) {
    std::printf("static %s, keep-alive clients, %.1f s each\n", asset.c_str(), seconds);
    std::printf("%8s | %10s %8s %8s %7s | %10s %8s %8s %7s | %6s\n", "clients", "ours rps", "p50 ms", "p99 ms",
                "fewest", "nginx rps", "p50 ms", "p99 ms", "fewest", "ratio");
    double ours_best = 0;
    for (size_t clients : {1, 8, 96, 256}) {
      const LoadFigures a = run_load(program.port, ours, 200, clients, seconds);
      const LoadFigures b = run_load(nginx_port, theirs, 200, clients, seconds);
      ours_best = std::max(ours_best, a.rps);
      std::printf("%8zu | %10.0f %8.2f %8.2f %7lu | %10.0f %8.2f %8.2f %7lu | %6.3f\n", clients, a.rps, a.p50_ms,
                  a.p99_ms, static_cast<unsigned long>(a.fewest), b.rps, b.p50_ms, b.p99_ms,
                  static_cast<unsigned long>(b.fewest), b.rps > 0 ? a.rps / b.rps : 0.0);
      if (a.errors > 0 || b.errors > 0) {
        std::printf("         errors: ours %lu, nginx %lu\n", static_cast<unsigned long>(a.errors),
                    static_cast<unsigned long>(b.errors));
      }
    }
    const LoadFigures refusals = run_load(program.port, refused, 403, 8, seconds);
    std::printf("refusal-only (8 clients, no cookie): %.0f rps; best admitted static / refusal-only = %.3f\n",
                refusals.rps, refusals.rps > 0 ? ours_best / refusals.rps : 0.0);
  }

  std::printf("\nwindow requests (fresh connection each, %s)\n", "/album");
  print_window("quiet", window_requests(program, "/album", 20, 100ms, 60s));
  {
    const std::string head = "GET /album HTTP/1.1\r\n" + host_header(program.port) + "X-Pad: " + std::string(4000, 'a');
    Peers trickling(program.port, Peers::Kind::kTrickleHead, 300, head);
    Peers silent(program.port, Peers::Kind::kSilent, 300, "");
    Peers deaf(program.port, Peers::Kind::kDeafRefused, 100, "GET / HTTP/1.1\r\n\r\n");
    std::this_thread::sleep_for(3s);
    const uint64_t overflows_before = listen_overflows();
    print_window("300 trickling + 300 silent + 100 deaf", window_requests(program, "/album", 200, 100ms, 60s));
    std::printf("%-40s listen queue overflows during it: %lu\n", "",
                static_cast<unsigned long>(listen_overflows() - overflows_before));
  }
  if (attacks_only) {
    ::kill(program.pid, SIGTERM);
    ::waitpid(program.pid, nullptr, 0);
    return 0;
  }
  const std::string body_head = "POST /__desktop/settings HTTP/1.1\r\n" + host_header(program.port) +
                                cookie_header(program) +
                                "Content-Type: application/json\r\nContent-Length: 30000\r\n\r\n";
  {
    Peers bodies(program.port, Peers::Kind::kStalledBody, 96, body_head);
    std::this_thread::sleep_for(2s);
    print_window("96 cookie peers, bodies stalled", window_requests(program, "/album", 30, 1000ms, 60s));
  }
  {
    Peers bodies(program.port, Peers::Kind::kTrickleBody, 96, body_head);
    std::this_thread::sleep_for(2s);
    print_window("96 cookie peers, bodies 1 byte / 3 s", window_requests(program, "/album", 30, 1000ms, 60s));
  }

  ::kill(program.pid, SIGTERM);
  ::waitpid(program.pid, nullptr, 0);
  return 0;
}
