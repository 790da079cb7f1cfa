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
// 4. The window's GET /__desktop/settings (100, a fresh connection each,
//    200 ms apart) beside 256 well-behaved clients (a fresh connection per
//    request, 100 ms between them) and, in turn, each attack: the cookie-less
//    peers of 3; 96 reconnecting cookie-holding peers POSTing
//    /__desktop/settings with Content-Length 65536 and a body byte every
//    3 s, with bodies stalled after one byte, with a body byte a second;
//    100 cookie-holding peers asking for a 48 MiB original and never reading
//    it, or reading it a byte a second; 96 proxied GET /api/items whose
//    remote service never answers (when SERVER_BENCH_API_PORT names the
//    port of the remote origin, which the run script points at this
//    machine). Printed: the window's p50, p99 and max, how the attackers'
//    connections ended (status of the answer, or closed unanswered), and the
//    well-behaved clients' answers, latencies and waits over 5 s.
// 5. The photo routes. A library of camera-sized JPEG originals (6000 x 4000
//    baseline and progressive, 4000 x 3000, 3000 x 2000; quality 90, EXIF
//    orientation, sRGB profile) is uploaded through photos/put, then:
//    a. previews (photos/decoded, long side 1024, Display P3) from 8
//       keep-alive clients and originals (photos/file) from 2, while the
//       hostile peers of 3 are attached: the window's requests, and the
//       previews' and originals' rate and latency meanwhile;
//    b. 96 and then 128 keep-alive preview clients: 96 fill the gate's
//       request slots only while every client has a request out, 128 keep
//       them full and 32 previews waiting at the gate, so that later
//       requests queue behind them. The window's requests, the fewest and
//       most previews any client completed, and twice 40 probes (GET
//       /album, a fresh connection each, 5 and 25 ms apart): pairs answered
//       in the other order than they were sent (first come, first served
//       gives 0 beyond the machine's scheduling noise) and by how much;
//    c. the program's threads and descriptors (/proc) after a warm-up and
//       once the loads have ended and the program is idle again.
//
// SERVER_BENCH_PHOTOS_ONLY=1 runs section 5 alone; SERVER_BENCH_ATTACKS_ONLY=1
// sections 3 and 4 alone.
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
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "photo_jpeg.h"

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

// Reads one response (head and Content-Length body) into `status` and the
// body's length into `body_bytes`; keeps what follows in `pending`. False on
// a closed or failed connection, or when `deadline` passes.
bool read_response(int fd, std::string& pending, int& status, Clock::time_point deadline,
                   uint64_t* body_bytes = nullptr) {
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
  if (body_bytes != nullptr) *body_bytes = length;
  return true;
}

// One request on a connection of its own: the answer's status, or -1 when
// there was none within `patience`.
int exchange(uint16_t port, const std::string& request, std::chrono::seconds patience) {
  const int fd = connect_to(port);
  if (fd < 0) return -1;
  std::string pending;
  int status = -1;
  if (!send_all(fd, request) || !read_response(fd, pending, status, Clock::now() + patience)) status = -1;
  ::close(fd);
  return status;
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

// How long a looping client waits for one answer before it counts an error
// and reconnects.
constexpr auto kAnswerPatience = 60s;

struct Completion {
  Clock::time_point at;  // when the answer had arrived whole
  double ms = 0;         // from the request's send
  uint64_t body_bytes = 0;
};

// Keep-alive clients, each on a thread of its own, sending request after
// request (the n-th request of client c is make_request(c, n)) from
// `start_at` until stopped; a failed request or an answer of another status
// is an error, and the client reconnects. Stopping lets every client finish
// the request it has out.
class LoopingClients {
 public:
  using MakeRequest = std::function<std::string(size_t client, uint64_t n)>;

  LoopingClients(uint16_t port, size_t clients, int expected_status, MakeRequest make_request,
                 Clock::time_point start_at = Clock::now())
      : port_(port), expected_status_(expected_status), make_request_(std::move(make_request)), start_at_(start_at),
        completions_(clients), errors_(clients, 0) {
    for (size_t i = 0; i < clients; ++i) threads_.emplace_back([this, i] { run(i); });
  }
  ~LoopingClients() { stop(); }
  LoopingClients(const LoopingClients&) = delete;
  LoopingClients& operator=(const LoopingClients&) = delete;

  void stop() {
    stop_ = true;
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }
  // Read these once stopped.
  const std::vector<std::vector<Completion>>& completions() const { return completions_; }
  // Failed requests: connections closed or refused, and answers of
  // another status.
  uint64_t errors() const {
    uint64_t sum = 0;
    for (const uint64_t e : errors_) sum += e;
    return sum;
  }
  uint64_t wrong_status() const { return wrong_status_; }

 private:
  void run(size_t i) {
    int fd = -1;
    std::string pending;
    std::this_thread::sleep_until(start_at_);
    for (uint64_t n = 0; !stop_; ++n) {
      if (fd < 0) {
        fd = connect_to(port_);
        pending.clear();
        if (fd < 0) {
          ++errors_[i];
          std::this_thread::sleep_for(1ms);
          continue;
        }
      }
      const std::string request = make_request_(i, n);
      const auto sent = Clock::now();
      int status = 0;
      uint64_t bytes = 0;
      if (!send_all(fd, request) || !read_response(fd, pending, status, sent + kAnswerPatience, &bytes) ||
          status != expected_status_) {
        ++errors_[i];
        if (status != 0 && status != expected_status_) ++wrong_status_;
        ::close(fd);
        fd = -1;
        continue;
      }
      const auto done = Clock::now();
      completions_[i].push_back({done, std::chrono::duration<double, std::milli>(done - sent).count(), bytes});
    }
    if (fd >= 0) ::close(fd);
  }

  uint16_t port_;
  int expected_status_;
  MakeRequest make_request_;
  Clock::time_point start_at_;
  std::vector<std::vector<Completion>> completions_;
  std::vector<uint64_t> errors_;
  std::atomic<uint64_t> wrong_status_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// What looping clients completed between `from` and `to`.
struct StreamFigures {
  size_t count = 0;
  double per_second = 0;
  double mb_per_second = 0;  // bodies, 10^6 bytes
  double p50_ms = 0, p99_ms = 0, max_ms = 0;
  uint64_t fewest = 0, most = 0;  // completed by the least and the most served client
};

StreamFigures stream_figures(const LoopingClients& clients, Clock::time_point from, Clock::time_point to) {
  StreamFigures figures;
  figures.fewest = UINT64_MAX;
  std::vector<double> latencies;
  uint64_t bytes = 0;
  for (const auto& mine : clients.completions()) {
    uint64_t count = 0;
    for (const Completion& c : mine) {
      if (c.at < from || c.at > to) continue;
      ++count;
      bytes += c.body_bytes;
      latencies.push_back(c.ms);
    }
    figures.fewest = std::min(figures.fewest, count);
    figures.most = std::max(figures.most, count);
  }
  const double seconds = std::chrono::duration<double>(to - from).count();
  figures.count = latencies.size();
  figures.per_second = static_cast<double>(figures.count) / seconds;
  figures.mb_per_second = static_cast<double>(bytes) / 1e6 / seconds;
  if (!latencies.empty()) figures.max_ms = *std::max_element(latencies.begin(), latencies.end());
  figures.p50_ms = percentile(latencies, 0.50);
  figures.p99_ms = percentile(latencies, 0.99);
  return figures;
}

// `clients` keep-alive clients each sending `request` in a loop for `seconds`.
LoadFigures run_load(uint16_t port, const std::string& request, int expected_status, size_t clients, double seconds) {
  const auto start_at = Clock::now() + 200ms;
  const auto end_at = start_at + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  LoopingClients looping(port, clients, expected_status, [&](size_t, uint64_t) { return request; }, start_at);
  std::this_thread::sleep_until(end_at);
  looping.stop();
  const StreamFigures all = stream_figures(looping, start_at, Clock::now());
  LoadFigures figures;
  figures.rps = static_cast<double>(all.count) / seconds;
  figures.p50_ms = all.p50_ms;
  figures.p99_ms = all.p99_ms;
  figures.fewest = all.fewest;
  figures.errors = looping.errors();
  return figures;
}

// --- the program ---------------------------------------------------------------

struct Program {
  pid_t pid = -1;
  uint16_t port = 0;
  std::string token;
  std::string home;  // removed by stop_program
  Clock::time_point started;
};

Program start_program(const std::string& binary) {
  char home_template[] = "/tmp/velumora-bench-XXXXXX";
  const std::string home = ::mkdtemp(home_template);
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  Program program;
  program.home = home;
  program.started = Clock::now();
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
  velumora::bench::LaunchAddress address = velumora::bench::read_launch_address(out[0], "server_bench");
  program.port = address.port;
  program.token = std::move(address.token);
  return program;
}

void stop_program(const Program& program) {
  ::kill(program.pid, SIGTERM);
  ::waitpid(program.pid, nullptr, 0);
  std::error_code ignored;
  std::filesystem::remove_all(program.home, ignored);
}

std::string host_header(uint16_t port) { return "Host: 127.0.0.1:" + std::to_string(port) + "\r\n"; }

std::string cookie_header(const Program& p) { return "Cookie: vmd_" + std::to_string(p.port) + "=" + p.token + "\r\n"; }

// --- hostile peers -------------------------------------------------------------

// Peers that reconnect whenever the server drops them, all driven by one
// thread with non-blocking sockets, until stopped. What the server answered
// each connection (the status of its first answer, or none before it was
// closed) is counted.
class Peers {
 public:
  enum class Kind {
    kTrickleHead,  // a head byte per gap
    kSilent,       // connects and sends nothing
    kDeafRefused,  // pipelined requests, answers never read
    kTrickleBody,  // the head at once, then a body byte per gap
    kStalledBody,  // the head and one body byte, then nothing
    kAsk,          // the head at once, the answer read, then again on a new connection
    kDeafReader,   // the head at once, the answer never read
    kSlowReader,   // the head at once, the answer read a byte per gap
  };

  // `gap`: between ticks; 0 for the kind's own.
  Peers(uint16_t port, Kind kind, size_t count, std::string head, std::chrono::milliseconds gap = 0ms,
        int receive_buffer = 0)
      : port_(port), kind_(kind), head_(std::move(head)), gap_(gap > 0ms ? gap : default_gap_of(kind)),
        receive_buffer_(receive_buffer),
        fds_(count, -1), sent_(count, 0), first_bytes_(count) {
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
  // "200 x5, 502 x96, closed x12": connections ended so far, by what they
  // were answered.
  std::string answers() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& [status, count] : answers_) {
      if (!text.empty()) text += ", ";
      text += (status == 0 ? std::string("closed unanswered") : std::to_string(status)) + " x" + std::to_string(count);
    }
    return text.empty() ? "none ended" : text;
  }

 private:
  static std::chrono::milliseconds default_gap_of(Kind kind) {
    switch (kind) {
      case Kind::kDeafRefused: return 20ms;
      case Kind::kSilent: return 500ms;
      case Kind::kSlowReader: return 1000ms;
      default: return 3000ms;
    }
  }
  bool reads_answers() const { return kind_ != Kind::kDeafReader && kind_ != Kind::kSlowReader; }

  // Notes the first bytes of the answer (peeked, for peers that must not
  // read more).
  void look_at_answer(size_t i, const char* data, size_t size) {
    std::string& first = first_bytes_[i];
    if (first.size() < 12) first.append(data, std::min(size, 12 - first.size()));
  }
  void peek_answer(size_t i) {
    if (first_bytes_[i].size() >= 12) return;
    char head[12];
    const ssize_t n = ::recv(fds_[i], head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) {
      first_bytes_[i].clear();
      look_at_answer(i, head, static_cast<size_t>(n));
    }
  }

  bool dropped(size_t i) {
    const int fd = fds_[i];
    pollfd pfd{fd, POLLIN | POLLRDHUP, 0};
    if (::poll(&pfd, 1, 0) <= 0) return false;
    if (!reads_answers()) {
      peek_answer(i);
      return (pfd.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }
    char sink[65536];
    const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n > 0) {
      look_at_answer(i, sink, static_cast<size_t>(n));
      // One answer is all a caller waits for: it then asks again anew.
      return kind_ == Kind::kAsk && first_bytes_[i].size() >= 12;
    }
    return n == 0 || (n < 0 && errno != EAGAIN);
  }

  void reopen(size_t i) {
    if (fds_[i] >= 0) {
      ::close(fds_[i]);
      ++reconnects_;
      const std::string& first = first_bytes_[i];
      const int status = first.starts_with("HTTP/1.") && first.size() >= 12 ? std::atoi(first.c_str() + 9) : 0;
      std::lock_guard lock(mutex_);
      ++answers_[status];
    }
    fds_[i] = connect_to(port_, false, receive_buffer_);
    sent_[i] = 0;
    first_bytes_[i].clear();
  }

  void tick(size_t i) {
    int& fd = fds_[i];
    if (fd < 0 || (kind_ != Kind::kDeafRefused && dropped(i))) reopen(i);
    if (fd < 0) return;
    switch (kind_) {
      case Kind::kSilent:
        return;
      case Kind::kAsk:
      case Kind::kDeafReader:
      case Kind::kSlowReader: {
        if (sent_[i] < head_.size()) {
          const ssize_t n = ::send(fd, head_.data() + sent_[i], head_.size() - sent_[i], MSG_NOSIGNAL);
          if (n < 0 && errno != EAGAIN && errno != ENOTCONN) reopen(i);
          if (n > 0) sent_[i] += static_cast<size_t>(n);
        }
        if (kind_ == Kind::kSlowReader && sent_[i] == head_.size()) {
          char byte;
          if (::recv(fd, &byte, 1, MSG_DONTWAIT) == 1) look_at_answer(i, &byte, 1);
        }
        return;
      }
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
        if (n < 0 && errno != EAGAIN && errno != ENOTCONN) reopen(i);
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
    auto next = Clock::now();
    while (!stop_) {
      if (Clock::now() >= next) {
        for (size_t i = 0; i < fds_.size(); ++i) tick(i);
        next = Clock::now() + gap_;
      }
      // Drops are noticed between ticks.
      if (kind_ != Kind::kDeafRefused) {
        for (size_t i = 0; i < fds_.size(); ++i) {
          if (fds_[i] >= 0 && dropped(i)) {
            reopen(i);
            tick(i);
          }
        }
      }
      std::this_thread::sleep_for(20ms);
    }
  }

  uint16_t port_;
  Kind kind_;
  std::string head_;
  std::chrono::milliseconds gap_;
  int receive_buffer_;
  std::vector<int> fds_;
  std::vector<size_t> sent_;
  std::vector<std::string> first_bytes_;
  mutable std::mutex mutex_;
  std::map<int, uint64_t> answers_;  // status (0: none) → connections
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> reconnects_{0};
  std::thread thread_;
};

// The cookie-less peers of the window-under-attack figures: 300 trickling
// heads, 300 silent connections and 100 peers deaf to their refusals.
struct Attack {
  explicit Attack(const Program& p)
      : trickling(p.port, Peers::Kind::kTrickleHead, 300,
                  "GET /album HTTP/1.1\r\n" + host_header(p.port) + "X-Pad: " + std::string(4000, 'a')),
        silent(p.port, Peers::Kind::kSilent, 300, ""),
        deaf(p.port, Peers::Kind::kDeafRefused, 100, "GET / HTTP/1.1\r\n\r\n") {}
  Peers trickling;
  Peers silent;
  Peers deaf;
};

struct WindowFigures {
  double p50_ms = 0;
  double p99_ms = 0;
  double max_ms = 0;
  size_t unanswered = 0;
  size_t count = 0;
  double connect_max_ms = 0;  // the slowest TCP connect among them
  // Per request, from the first request's start: when its head had been
  // sent and when its answer had arrived (-1: unanswered).
  std::vector<double> sent_ms;
  std::vector<double> answered_ms;
};

// `count` window requests, one every `gap`, each on a fresh connection and
// each given up to `patience`; issued from their own threads so that a
// slow answer does not delay the next request.
WindowFigures window_requests(const Program& p, const std::string& target, size_t count, std::chrono::milliseconds gap,
                              std::chrono::seconds patience) {
  const std::string request =
      "GET " + target + " HTTP/1.1\r\n" + host_header(p.port) + cookie_header(p) + "Connection: close\r\n\r\n";
  const auto since = [origin = Clock::now()] {
    return std::chrono::duration<double, std::milli>(Clock::now() - origin).count();
  };
  std::vector<double> latencies(count, -1);
  std::vector<double> connects(count, 0);
  std::vector<double> sent(count, -1);
  std::vector<double> answered(count, -1);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      const auto start = Clock::now();
      const int fd = connect_to(p.port);
      connects[i] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      std::string pending;
      int status = 0;
      if (fd >= 0 && send_all(fd, request)) {
        sent[i] = since();
        if (read_response(fd, pending, status, start + patience) && status == 200) {
          latencies[i] = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
          answered[i] = since();
        }
      }
      if (fd >= 0) ::close(fd);
    });
    std::this_thread::sleep_for(gap);
  }
  for (auto& t : threads) t.join();
  WindowFigures figures;
  figures.count = count;
  figures.sent_ms = std::move(sent);
  figures.answered_ms = std::move(answered);
  std::vector<double> answers;
  for (double l : latencies) {
    if (l < 0) {
      ++figures.unanswered;
    } else {
      answers.push_back(l);
    }
  }
  figures.connect_max_ms = *std::max_element(connects.begin(), connects.end());
  if (!answers.empty()) {
    figures.max_ms = *std::max_element(answers.begin(), answers.end());
    figures.p50_ms = percentile(answers, 0.50);
    figures.p99_ms = percentile(answers, 0.99);
  }
  return figures;
}

struct OrderFigures {
  size_t inversions = 0;  // pairs answered in the other order than they were sent
  size_t overtaken = 0;   // requests answered after one sent later than them
  double overtaken_by_ms = 0;  // the most any was answered after one sent later
};

// The order of the answered requests against the order in which their heads
// were sent (as the client saw it, so thread start-up cannot mix it up).
OrderFigures answer_order(const WindowFigures& f) {
  std::vector<size_t> by_send;
  for (size_t i = 0; i < f.count; ++i) {
    if (f.answered_ms[i] >= 0) by_send.push_back(i);
  }
  std::sort(by_send.begin(), by_send.end(), [&](size_t a, size_t b) { return f.sent_ms[a] < f.sent_ms[b]; });
  OrderFigures order;
  for (size_t i = 0; i < by_send.size(); ++i) {
    bool overtaken = false;
    for (size_t j = i + 1; j < by_send.size(); ++j) {
      const double by = f.answered_ms[by_send[i]] - f.answered_ms[by_send[j]];
      if (by > 0) {
        ++order.inversions;
        overtaken = true;
        order.overtaken_by_ms = std::max(order.overtaken_by_ms, by);
      }
    }
    order.overtaken += overtaken ? 1 : 0;
  }
  return order;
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

// --- the window under cookie-holding attackers -------------------------------------

bool upload_original(const Program& p, const std::string& id, const std::string& jpeg);

// Well-behaved clients: each asks for `target` on a fresh connection, reads
// the whole answer, pauses 100 ms and asks again, until stopped.
class GoodClients {
 public:
  GoodClients(const Program& p, const std::string& target, size_t count)
      : request_("GET " + target + " HTTP/1.1\r\n" + host_header(p.port) + cookie_header(p) +
                 "Connection: close\r\n\r\n"),
        port_(p.port), clients_(count) {
    for (size_t i = 0; i < count; ++i) threads_.emplace_back([this, i] { run(clients_[i]); });
  }
  ~GoodClients() { stop(); }

  void stop() {
    stop_ = true;
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  void print() const {
    std::vector<double> all;
    uint64_t asked = 0, failed = 0, slow = 0;
    size_t short_of_answers = 0;
    uint64_t fewest = UINT64_MAX;
    for (const Client& c : clients_) {
      asked += c.asked;
      failed += c.failed;
      if (c.failed > 0) ++short_of_answers;
      fewest = std::min<uint64_t>(fewest, c.latencies.size());
      for (double ms : c.latencies) {
        all.push_back(ms);
        if (ms > 5000) ++slow;
      }
    }
    const double max_ms = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
    const double p50 = percentile(all, 0.50);
    const double p99 = percentile(all, 0.99);
    std::printf("  %zu well-behaved clients: %zu answers of %lu asked, %lu unanswered (%zu clients short), "
                "p50 %.1f ms  p99 %.1f ms  max %.1f ms, %lu over 5 s, fewest per client %lu\n",
                clients_.size(), all.size(), static_cast<unsigned long>(asked), static_cast<unsigned long>(failed),
                short_of_answers, p50, p99, max_ms, static_cast<unsigned long>(slow),
                static_cast<unsigned long>(fewest));
  }

 private:
  struct Client {
    uint64_t asked = 0;
    uint64_t failed = 0;  // no 200 within a minute, or the connection failed
    std::vector<double> latencies;
  };

  void run(Client& c) {
    while (!stop_) {
      ++c.asked;
      const auto start = Clock::now();
      const int fd = connect_to(port_);
      std::string pending;
      int status = 0;
      const bool answered =
          fd >= 0 && send_all(fd, request_) && read_response(fd, pending, status, start + 60s) && status == 200;
      if (fd >= 0) ::close(fd);
      if (answered) {
        c.latencies.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      } else {
        ++c.failed;
      }
      std::this_thread::sleep_for(100ms);
    }
  }

  std::string request_;
  uint16_t port_;
  std::vector<Client> clients_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

using PeerGroup = std::vector<std::unique_ptr<Peers>>;

// One attack: the attackers connect and settle for 3 s, then 256
// well-behaved clients and the window's GET /__desktop/settings (100, each
// on a fresh connection, 200 ms apart) run beside them.
void window_under(const Program& p, const std::string& name, const std::function<PeerGroup()>& attack) {
  PeerGroup peers = attack();
  std::this_thread::sleep_for(3s);
  GoodClients good(p, "/__desktop/settings", 256);
  const WindowFigures window = window_requests(p, "/__desktop/settings", 100, 200ms, 60s);
  good.stop();
  std::printf("%s\n", name.c_str());
  print_window("  window GET /__desktop/settings", window);
  for (const auto& group : peers) std::printf("  attackers' connections ended: %s\n", group->answers().c_str());
  good.print();
  // The program's last line on cutting requests: how its slots were held.
  std::ifstream log(p.home + "/.local/share/com.velumora.desktop/shell.log");
  std::string last;
  for (std::string line; std::getline(log, line);) {
    if (line.find("request cut") != std::string::npos) last = line;
  }
  if (!last.empty()) std::printf("  program's last cut line: %s\n", last.c_str());
}

constexpr size_t kLargeOriginalBytes = size_t{48} << 20;

// The window beside each attack, cookie-less and cookie-holding.
void window_under_attacks(const Program& p) {
  std::printf("\nthe window's requests beside attackers, with 256 well-behaved clients\n");
  const std::string large_id = "p_00000000000000000000beef";
  if (!upload_original(p, large_id, std::string(kLargeOriginalBytes, 'o'))) {
    std::fprintf(stderr, "server_bench: photos/put of the 48 MiB original failed\n");
    std::exit(1);
  }
  const std::string body_head = "POST /__desktop/settings HTTP/1.1\r\n" + host_header(p.port) + cookie_header(p) +
                                "Content-Type: application/json\r\nContent-Length: 65536\r\n\r\n";
  const std::string original_head =
      "GET /__desktop/photos/file?id=" + large_id + " HTTP/1.1\r\n" + host_header(p.port) + cookie_header(p) + "\r\n";
  using Kind = Peers::Kind;
  const auto group = [&](Kind kind, size_t count, const std::string& head, std::chrono::milliseconds gap) {
    return [=, port = p.port] {
      PeerGroup peers;
      peers.push_back(std::make_unique<Peers>(port, kind, count, head, gap));
      return peers;
    };
  };
  window_under(p, "cookie-less: 300 trickling heads + 300 silent + 100 deaf to their refusals", [&] {
    PeerGroup peers;
    const std::string trickled = "GET /album HTTP/1.1\r\n" + host_header(p.port) + "X-Pad: " + std::string(4000, 'a');
    peers.push_back(std::make_unique<Peers>(p.port, Kind::kTrickleHead, 300, trickled));
    peers.push_back(std::make_unique<Peers>(p.port, Kind::kSilent, 300, ""));
    peers.push_back(std::make_unique<Peers>(p.port, Kind::kDeafRefused, 100, "GET / HTTP/1.1\r\n\r\n"));
    return peers;
  });
  window_under(p, "96 cookie peers POST /__desktop/settings (Content-Length 65536), a body byte every 3 s",
               group(Kind::kTrickleBody, 96, body_head, 3000ms));
  window_under(p, "96 cookie peers POST /__desktop/settings, bodies stalled after their first byte",
               group(Kind::kStalledBody, 96, body_head, 3000ms));
  window_under(p, "96 cookie peers POST /__desktop/settings, a body byte a second",
               group(Kind::kTrickleBody, 96, body_head, 1000ms));
  window_under(p, "100 cookie peers GET a 48 MiB original, never reading",
               group(Kind::kDeafReader, 100, original_head, 1000ms));
  window_under(p, "100 cookie peers GET a 48 MiB original, reading a byte a second",
               group(Kind::kSlowReader, 100, original_head, 1000ms));
  // The remote service's origin resolves to this machine (the run script's
  // hosts file), where a listener takes connections and never answers.
  const char* api_port = std::getenv("SERVER_BENCH_API_PORT");
  const int blackhole = api_port != nullptr ? ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(api_port != nullptr ? std::atoi(api_port) : 0));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int one = 1;
  if (blackhole >= 0) ::setsockopt(blackhole, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (blackhole < 0 || ::bind(blackhole, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(blackhole, 4096) != 0) {
    std::printf("96 proxied calls to a silent remote service: skipped (SERVER_BENCH_API_PORT unset or not bindable)\n");
  } else {
    const std::string api_head = "GET /api/items HTTP/1.1\r\n" + host_header(p.port) + cookie_header(p) + "\r\n";
    window_under(p, "96 cookie peers GET /api/items, the remote service never answering",
                 group(Kind::kAsk, 96, api_head, 3000ms));
  }
  if (blackhole >= 0) ::close(blackhole);
}

// --- the photo routes ------------------------------------------------------------

// Originals as cameras make them: two 24 MP (one progressive), 12 MP and
// 6 MP; orientation 6 is a camera held upright.
struct LibraryPhoto {
  uint32_t width, height;
  bool progressive;
  uint8_t orientation;
};
constexpr LibraryPhoto kLibrary[] = {{6000, 4000, false, 6}, {6000, 4000, true, 1}, {4000, 3000, false, 1},
                                  {3000, 2000, false, 6}};
constexpr const char* kSrgbProfile = "/usr/share/color/argyll/ref/sRGB.icm";
// Previews the editor asks for: long side 1024, in Display P3.
constexpr uint32_t kPreviewSide = 1024;
constexpr size_t kPreviewClients = 8;
constexpr size_t kOriginalClients = 2;

struct Photo {
  std::string id;
  uint32_t display_width = 0;  // after the EXIF orientation
  uint32_t display_height = 0;
  size_t bytes = 0;
};

std::string read_whole(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Stores `jpeg` as the original of `id` through photos/put, in one chunk.
bool upload_original(const Program& p, const std::string& id, const std::string& jpeg) {
  const std::string request = "POST /__desktop/photos/put?id=" + id + "&ext=jpg&name=" + id +
                              ".jpg&last=1 HTTP/1.1\r\n" + host_header(p.port) + cookie_header(p) +
                              "Content-Length: " + std::to_string(jpeg.size()) + "\r\nConnection: close\r\n\r\n" +
                              jpeg;
  return exchange(p.port, request, 60s) == 200;
}

std::vector<Photo> make_photo_library(const Program& p) {
  const std::string icc = read_whole(kSrgbProfile);
  std::vector<Photo> photos;
  for (const LibraryPhoto& original : kLibrary) {
    char id[32];
    std::snprintf(id, sizeof id, "p_%024zx", photos.size() + 1);
    const std::string jpeg = velumora::bench::encode_photo_jpeg(
        velumora::bench::make_photo_pixels(original.width, original.height),
        velumora::bench::PhotoJpeg{original.width, original.height, original.progressive, original.orientation,
                                   icc});
    if (!upload_original(p, id, jpeg)) {
      std::fprintf(stderr, "server_bench: photos/put of %s failed\n", id);
      std::exit(1);
    }
    const bool turned = original.orientation >= 5;
    photos.push_back(
        {id, turned ? original.height : original.width, turned ? original.width : original.height, jpeg.size()});
  }
  return photos;
}

std::string preview_request(const Program& p, const Photo& photo) {
  const double scale = static_cast<double>(kPreviewSide) / std::max(photo.display_width, photo.display_height);
  const auto w = std::lround(photo.display_width * scale);
  const auto h = std::lround(photo.display_height * scale);
  return "GET /__desktop/photos/decoded?id=" + photo.id + "&w=" + std::to_string(w) + "&h=" + std::to_string(h) +
         "&space=display-p3 HTTP/1.1\r\n" + host_header(p.port) + cookie_header(p) + "\r\n";
}

std::string original_request(const Program& p, const Photo& photo) {
  return "GET /__desktop/photos/file?id=" + photo.id + " HTTP/1.1\r\n" + host_header(p.port) + cookie_header(p) +
         "\r\n";
}

// Client c's n-th request goes through the list from its own place, so
// that every photo is in flight at once.
LoopingClients::MakeRequest in_turn(const std::vector<std::string>& requests) {
  return [&requests](size_t client, uint64_t n) { return requests[(client + n) % requests.size()]; };
}

// Errors are counted over the clients' whole run: connections the server
// closed (at its connection cap it closes the idlest, and a kept-alive
// connection between two requests can be that one) and other statuses.
void print_stream(const char* name, const StreamFigures& f, const LoopingClients& clients) {
  std::printf("  %-38s %7.1f /s %8.1f MB/s  p50 %7.1f ms  p99 %7.1f ms  max %7.1f ms  per client %lu..%lu"
              "  closed %lu, other status %lu\n",
              name, f.per_second, f.mb_per_second, f.p50_ms, f.p99_ms, f.max_ms, static_cast<unsigned long>(f.fewest),
              static_cast<unsigned long>(f.most), static_cast<unsigned long>(clients.errors() - clients.wrong_status()),
              static_cast<unsigned long>(clients.wrong_status()));
}

// --- the program's threads and descriptors ---------------------------------------

struct ChildCounts {
  size_t threads = 0;
  size_t descriptors = 0;
  bool operator==(const ChildCounts&) const = default;
};

size_t entries_in(const std::string& folder) {
  std::error_code ec;
  size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(folder, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    ++count;
  }
  return count;
}

ChildCounts child_counts(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  return {entries_in(proc + "/task"), entries_in(proc + "/fd")};
}

struct Settled {
  ChildCounts counts;
  double seconds = 0;  // until they were reached
  bool reached = false;
};

// Polls the counts until they equal `target` or, without one, stay the same
// for 3 s; gives up after `timeout` with the last counts. Detached request
// threads and connections closed by their peers end a little after the
// loads that made them.
Settled settle_counts(pid_t pid, std::optional<ChildCounts> target, std::chrono::seconds timeout) {
  const auto start = Clock::now();
  ChildCounts last = child_counts(pid);
  auto unchanged_since = start;
  for (;;) {
    const auto now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - start).count();
    if (target ? last == *target : now - unchanged_since >= 3s) return {last, seconds, true};
    if (now - start >= timeout) return {last, seconds, false};
    std::this_thread::sleep_for(100ms);
    const ChildCounts next = child_counts(pid);
    if (!(next == last)) unchanged_since = Clock::now();
    last = next;
  }
}

// a. Previews and originals while the cookie-less peers are attached.
void previews_under_attack(const Program& program, const std::vector<std::string>& previews,
                           const std::vector<std::string>& originals) {
  const Attack attack(program);
  std::this_thread::sleep_for(3s);
  LoopingClients preview_clients(program.port, kPreviewClients, 200, in_turn(previews));
  LoopingClients original_clients(program.port, kOriginalClients, 200, in_turn(originals));
  std::this_thread::sleep_for(1s);
  const uint64_t overflows_before = listen_overflows();
  const auto from = Clock::now();
  const WindowFigures window = window_requests(program, "/album", 200, 100ms, 60s);
  const auto to = Clock::now();
  const uint64_t overflows = listen_overflows() - overflows_before;
  preview_clients.stop();
  original_clients.stop();
  std::printf("%zu preview + %zu original clients, 300 trickling + 300 silent + 100 deaf peers\n", kPreviewClients,
              kOriginalClients);
  print_window("  window", window);
  print_stream("previews meanwhile", stream_figures(preview_clients, from, to), preview_clients);
  print_stream("originals meanwhile", stream_figures(original_clients, from, to), original_clients);
  std::printf("  listen queue overflows during it: %lu\n", static_cast<unsigned long>(overflows));
}

// Probes of the answer order: `count` window requests `gap` apart.
void print_probes(const Program& program, size_t count, std::chrono::milliseconds gap) {
  const WindowFigures probes = window_requests(program, "/album", count, gap, 60s);
  const OrderFigures order = answer_order(probes);
  const std::string name = "  " + std::to_string(count) + " probes " + std::to_string(gap.count()) + " ms apart";
  print_window(name.c_str(), probes);
  std::printf("  %-38s %zu pairs answered out of send order, %zu probes overtaken, by at most %.1f ms\n", "",
              order.inversions, order.overtaken, order.overtaken_by_ms);
}

// b. `clients` preview clients against the gate's 96 request slots.
void saturated_previews(const Program& program, const std::vector<std::string>& previews, size_t clients) {
  LoopingClients preview_clients(program.port, clients, 200, in_turn(previews));
  // Every client has had a preview answered and sent its next.
  std::this_thread::sleep_for(4s);
  const auto from = Clock::now();
  const ChildCounts during = child_counts(program.pid);
  std::printf("%zu preview clients (program threads meanwhile: %zu)\n", clients, during.threads);
  print_window("  window", window_requests(program, "/album", 100, 100ms, 60s));
  // A few ms apart, thread scheduling on a busy machine can reorder the
  // answers; 25 ms apart it should not.
  print_probes(program, 40, 5ms);
  print_probes(program, 40, 25ms);
  const auto to = Clock::now();
  preview_clients.stop();
  print_stream("previews meanwhile", stream_figures(preview_clients, from, to), preview_clients);
}

// Section 5: the photo routes under load, with the program's threads and
// descriptors counted before and after.
void bench_photo_routes(const Program& program) {
  std::printf("\nphoto routes: previews (photos/decoded, long side %u, display-p3) and originals (photos/file)\n",
              kPreviewSide);
  const std::vector<Photo> photos = make_photo_library(program);
  std::vector<std::string> previews;
  std::vector<std::string> originals;
  for (const Photo& photo : photos) {
    std::printf("  %s  %5u x %-5u upright  %5.1f MB\n", photo.id.c_str(), photo.display_width, photo.display_height,
                static_cast<double>(photo.bytes) / 1e6);
    previews.push_back(preview_request(program, photo));
    originals.push_back(original_request(program, photo));
  }
  {
    // Warm-up: the pool, the page cache, the allocator's arenas.
    LoopingClients warm_previews(program.port, kPreviewClients, 200, in_turn(previews));
    LoopingClients warm_originals(program.port, kOriginalClients, 200, in_turn(originals));
    std::this_thread::sleep_for(2s);
  }
  // The web engine's library starts a thread of its own when the program
  // starts, which ends about 10 s later: the baseline is taken without it.
  std::this_thread::sleep_until(program.started + 15s);
  const Settled before = settle_counts(program.pid, std::nullopt, 30s);
  std::printf("program after set-up and warm-up: %zu threads, %zu descriptors\n", before.counts.threads,
              before.counts.descriptors);

  previews_under_attack(program, previews, originals);
  saturated_previews(program, previews, 96);
  saturated_previews(program, previews, 128);

  const Settled after = settle_counts(program.pid, before.counts, 60s);
  std::printf("program idle after the loads: %zu threads, %zu descriptors (%s after %.1f s)\n", after.counts.threads,
              after.counts.descriptors, after.reached ? "back to the baseline" : "NOT back to the baseline",
              after.seconds);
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
    stop_program(program);
    return 0;
  }
  if (std::getenv("SERVER_BENCH_PHOTOS_ONLY") != nullptr) {
    bench_photo_routes(program);
    stop_program(program);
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
    const Attack attack(program);
    std::this_thread::sleep_for(3s);
    const uint64_t overflows_before = listen_overflows();
    print_window("300 trickling + 300 silent + 100 deaf", window_requests(program, "/album", 200, 100ms, 60s));
    std::printf("%-40s listen queue overflows during it: %lu\n", "",
                static_cast<unsigned long>(listen_overflows() - overflows_before));
  }
  window_under_attacks(program);
  if (attacks_only) {
    stop_program(program);
    return 0;
  }

  bench_photo_routes(program);
  stop_program(program);
  return 0;
}
