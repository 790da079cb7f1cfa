// The program's memory under hostile loads. Not a test: it prints figures.
//
//   memory_bench <velumora binary> [seconds per load] [idle seconds]
//
// Runs the built program headless (VELUMORA_HEADLESS=1) with a data folder
// of its own (XDG_DATA_HOME), inside a cgroup v1 memory group limited to
// 1 GiB when it can make one (as root: /sys/fs/cgroup/memory/velumora-bench;
// MEMORY_BENCH_CGROUP=0 turns it off), and puts it under each load in turn:
// 96 clients holding the session cookie, looping for the given seconds
// (20 by default):
//
//   append16   16 MiB appends out of order (seqs 4, 3, 2, 1 of a job, which
//              then is aborted): every piece waits in a spill file;
//   append1g   1 GiB appends in order: seq 0 of a fresh job each, aborted
//              after its piece (the disk the jobs' files take is shown);
//   band64     64 MiB bands (4096 x 4096 RGBA, U8) of JPEG jobs;
//   idlist4m   4 MiB id lists to photos/prefetch (about 145,000 ids);
//   fake4000   4000 x 4000 previews of a 1 KB JPEG whose frame claims
//              20000 x 20000;
//   preview24  2048 px previews of 24 MP photographs;
//   unread48   48 MiB originals (photos/file) whose answers are never read.
//
// For each load: whether the program is alive, its peak resident size
// (sampled every 20 ms) and the cgroup's peak, the resident size after the
// idle seconds (15 by default) and when it came within 64 MiB of the
// baseline, the answers by status, and the window's GET of
// /__desktop/settings (a fresh connection every 50 ms) p50/p99/max meanwhile.
// MEMORY_BENCH_LOADS=append16,band64 runs only the named loads.
//
// The program's budget is computed by the program's own code in a child
// placed in the same group. Run it inside `unshare -n` (the program's
// ports are then private): bench/run_memory_bench.sh.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "export/color_table.h"
#include "loopback.h"
#include "memory/budget.h"
#include "photo_jpeg.h"
#include "photos/index_writer.h"
#include "photos/record.h"
#include "platform/machine.h"

namespace {

using namespace velumora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr uint64_t MiB = uint64_t{1} << 20;
constexpr size_t kClients = 96;
constexpr uint64_t kCgroupLimit = uint64_t{1} << 30;
const fs::path kCgroup = "/sys/fs/cgroup/memory/velumora-bench";

// --- the program -----------------------------------------------------------------

struct Program {
  pid_t pid = -1;
  uint16_t port = 0;
  std::string token;
  fs::path home;
  fs::path data;  // its data folder
};

std::string cookie_line(const Program& p) { return "Cookie: vmd_" + std::to_string(p.port) + "=" + p.token + "\r\n"; }
std::string host_line(const Program& p) { return "Host: 127.0.0.1:" + std::to_string(p.port) + "\r\n"; }

bool write_text(const fs::path& file, const std::string& text) {
  std::ofstream out(file);
  out << text;
  out.flush();
  return static_cast<bool>(out);
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool make_cgroup() {
  if (std::getenv("MEMORY_BENCH_CGROUP") && std::string(std::getenv("MEMORY_BENCH_CGROUP")) == "0") return false;
  std::error_code ec;
  fs::create_directory(kCgroup, ec);
  if (!fs::exists(kCgroup / "memory.limit_in_bytes")) return false;
  return write_text(kCgroup / "memory.limit_in_bytes", std::to_string(kCgroupLimit));
}

// In a child: joins the group, so the program's start-up sees its limit.
void join_cgroup() { (void)write_text(kCgroup / "cgroup.procs", std::to_string(::getpid())); }

// The budget the program computes where it runs: its own code, in a child
// placed as the program is.
uint64_t program_budget(bool in_cgroup) {
  int out[2];
  if (::pipe(out) != 0) return 0;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (in_cgroup) join_cgroup();
    const uint64_t budget = memory::program_budget_for(platform::usable_memory_bytes(platform::system_machine()));
    (void)::write(out[1], &budget, sizeof budget);
    ::_exit(0);
  }
  ::close(out[1]);
  uint64_t budget = 0;
  (void)::read(out[0], &budget, sizeof budget);
  ::close(out[0]);
  ::waitpid(pid, nullptr, 0);
  return budget;
}

Program start_program(const std::string& binary, const fs::path& home, bool in_cgroup) {
  int out[2];
  if (::pipe(out) != 0) std::exit(1);
  Program program;
  program.home = home;
  program.data = home / "data" / "com.velumora.desktop";
  program.pid = ::fork();
  if (program.pid == 0) {
    if (in_cgroup) join_cgroup();
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    const std::string home_var = "HOME=" + home.string();
    const std::string data_var = "XDG_DATA_HOME=" + (home / "data").string();
    std::vector<std::string> env = {home_var, data_var, "VELUMORA_HEADLESS=1", "PATH=/usr/bin:/bin"};
    if (const char* tunables = std::getenv("GLIBC_TUNABLES")) env.push_back(std::string("GLIBC_TUNABLES=") + tunables);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    ::execve(binary.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  bench::LaunchAddress address = bench::read_launch_address(out[0], "memory_bench");
  program.port = address.port;
  program.token = std::move(address.token);
  return program;
}

bool alive(const Program& p) { return ::waitpid(p.pid, nullptr, WNOHANG) == 0; }

uint64_t rss_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("VmRSS:")) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

uint64_t cgroup_value(const char* file) { return std::strtoull(read_text(kCgroup / file).c_str(), nullptr, 10); }

uint64_t oom_kills() {
  std::istringstream text(read_text(kCgroup / "memory.oom_control"));
  std::string name;
  uint64_t value = 0;
  while (text >> name >> value) {
    if (name == "oom_kill") return value;
  }
  return 0;
}

uint64_t disk_used(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return 0;
  return (st.f_blocks - st.f_bfree) * st.f_frsize;
}

uint64_t disk_free(const fs::path& path) {
  struct statvfs st {};
  if (::statvfs(path.c_str(), &st) != 0) return 0;
  return st.f_bavail * st.f_frsize;
}

// --- the library the program starts with -----------------------------------------

constexpr int kPhotos = 8;
constexpr int kBigOriginals = 4;

std::string photo_id(char kind, int n) {
  char text[32];
  std::snprintf(text, sizeof text, "p_%c%023x", kind, n);
  return text;
}

// A small JPEG whose frame header is made to claim 20000 x 20000: the
// decoder takes it at its word and makes the missing data up.
std::string fake_large_jpeg() {
  const auto rgb = bench::make_photo_pixels(16, 16);
  std::string jpeg = bench::encode_photo_jpeg(rgb, bench::PhotoJpeg{16, 16, false, 1, {}});
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (static_cast<uint8_t>(jpeg[i]) == 0xFF && static_cast<uint8_t>(jpeg[i + 1]) == 0xC0) {
      const uint16_t side = 20000;
      jpeg[i + 5] = static_cast<char>(side >> 8);
      jpeg[i + 6] = static_cast<char>(side & 0xFF);
      jpeg[i + 7] = static_cast<char>(side >> 8);
      jpeg[i + 8] = static_cast<char>(side & 0xFF);
      break;
    }
  }
  return jpeg;
}

void prepare_library(const fs::path& data, const fs::path& originals) {
  fs::create_directories(data);
  fs::create_directories(originals);
  photos::RecordMap records;
  const auto add = [&](const std::string& id, const fs::path& path) {
    records[id] = photos::Record{path.string(), false, path.filename().string(), fs::file_size(path), 0};
  };
  std::printf("writing the originals ...\n");
  std::fflush(stdout);
  const auto rgb = bench::make_photo_pixels(6000, 4000);
  for (int n = 0; n < kPhotos; ++n) {
    const fs::path path = originals / ("photo" + std::to_string(n) + ".jpg");
    std::ofstream(path, std::ios::binary)
        << bench::encode_photo_jpeg(rgb, bench::PhotoJpeg{6000, 4000, n % 2 == 1, 1, {}});
    add(photo_id('a', n), path);
  }
  const fs::path fake = originals / "claims-20000.jpg";
  std::ofstream(fake, std::ios::binary) << fake_large_jpeg();
  add(photo_id('b', 0), fake);
  std::string noise(48 * MiB, '\0');
  uint64_t state = 7;
  for (auto& byte : noise) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    byte = static_cast<char>(state >> 56);
  }
  for (int n = 0; n < kBigOriginals; ++n) {
    const fs::path path = originals / ("big" + std::to_string(n) + ".bin");
    std::ofstream(path, std::ios::binary) << noise;
    add(photo_id('c', n), path);
  }
  std::ofstream(data / "photos.json", std::ios::binary) << photos::index_text(records);
  std::printf("photo %s: %ju bytes; fake: %ju bytes\n", photo_id('a', 0).c_str(),
              static_cast<uintmax_t>(fs::file_size(originals / "photo0.jpg")),
              static_cast<uintmax_t>(fs::file_size(fake)));
}

// --- clients -----------------------------------------------------------------------

// Answers by status (0: no answer, the connection failed or was cut).
class Tally {
 public:
  void add(int status) {
    std::lock_guard lock(mutex_);
    ++counts_[status];
  }
  std::string text() const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (const auto& [status, count] : counts_) {
      out += (out.empty() ? "" : " ") + (status == 0 ? std::string("none") : std::to_string(status)) + ":" +
             std::to_string(count);
    }
    return out.empty() ? "-" : out;
  }

 private:
  mutable std::mutex mutex_;
  std::map<int, uint64_t> counts_;
};

// A blocking keep-alive connection whose socket the bench can cut from
// another thread when a load ends.
class Connection {
 public:
  explicit Connection(uint16_t port) : port_(port) {}
  ~Connection() { close(); }

  bool open() {
    close();
    const int fd = bench::connect_to(port_);
    std::lock_guard lock(mutex_);
    fd_ = fd;
    pending_.clear();
    return fd_ >= 0;
  }
  void close() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  // From another thread: every blocked call on the socket fails.
  void cut() {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }
  bool is_open() const { return fd_ >= 0; }

  bool send(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  // One answer's status, its body read and dropped (kept in `body` when
  // given), or only its head when `head_only`. 0 when none came.
  int answer(std::string* body = nullptr, bool head_only = false) {
    size_t head_end;
    while ((head_end = pending_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return 0;
    }
    const int status = std::atoi(pending_.c_str() + 9);
    if (head_only) return status;
    uint64_t length = 0;
    const std::string head = pending_.substr(0, head_end);
    if (const size_t at = head.find("Content-Length: "); at != std::string::npos) {
      length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
    }
    uint64_t have = pending_.size() - head_end - 4;
    if (body != nullptr) *body = pending_.substr(head_end + 4);
    pending_.clear();
    while (have < length) {
      const ssize_t n = ::recv(fd_, buffer_.data(), std::min<uint64_t>(buffer_.size(), length - have), 0);
      if (n <= 0) return 0;
      if (body != nullptr) body->append(buffer_.data(), static_cast<size_t>(n));
      have += static_cast<uint64_t>(n);
    }
    if (have > length) return 0;  // not expected: answers are not pipelined here
    return status;
  }

  // Waits, reading nothing, until the peer is seen to close or reset the
  // connection, the socket is cut, or `patience` passes.
  void wait_unread(std::chrono::milliseconds patience) {
    pollfd pfd{fd_, POLLRDHUP, 0};
    (void)::poll(&pfd, 1, static_cast<int>(patience.count()));
  }

 private:
  bool fill() {
    const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
    if (n <= 0) return false;
    pending_.append(buffer_.data(), static_cast<size_t>(n));
    return true;
  }

  uint16_t port_;
  std::mutex mutex_;
  int fd_ = -1;
  std::string pending_;
  std::array<char, 65536> buffer_{};
};

std::string request_head(const Program& p, const std::string& method, const std::string& target,
                         std::optional<uint64_t> length = std::nullopt) {
  std::string head = method + " " + target + " HTTP/1.1\r\n" + host_line(p) + cookie_line(p);
  if (length) head += "Content-Length: " + std::to_string(*length) + "\r\n";
  return head + "\r\n";
}

// One request on the connection (opened when needed): the head, then
// `body` sent `repeat` times; its status, 0 when it failed (the connection
// is then closed). The answer's body is kept in `answer_body` when given.
int exchange(Connection& c, const std::string& head, std::string_view body = {}, uint64_t repeat = 1,
             std::string* answer_body = nullptr) {
  if (!c.is_open() && !c.open()) return 0;
  bool sent = c.send(head);
  for (uint64_t i = 0; sent && !body.empty() && i < repeat; ++i) sent = c.send(body);
  const int status = sent ? c.answer(answer_body) : 0;
  if (status == 0) c.close();
  return status;
}

// The bodies the clients send, made once.
struct Bodies {
  std::string piece16;  // 16 MiB
  std::string run4;     // 4 MiB, sent 256 times for 1 GiB
  std::string band64;   // 4096 x 4096 x 4
  std::string id_list;  // 4 MiB of ids
  std::string color;    // a colour table for U8 input, 8 bits
};

Bodies make_bodies() {
  Bodies b;
  b.piece16.assign(16 * MiB, 'p');
  b.run4.assign(4 * MiB, 'q');
  b.band64.assign(64 * MiB, '\x60');
  b.id_list = R"({"ids":[)";
  for (int n = 0; b.id_list.size() < 4 * MiB - 40; ++n) b.id_list += (n ? ",\"" : "\"") + photo_id('d', n) + "\"";
  b.id_list += "]}";
  b.color.assign(exporting::color_body_length(exporting::ColorInput::kU8, 8), '\0');
  const double matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(b.color.data(), matrix, sizeof matrix);
  return b;
}

struct Client {
  const Program& program;
  const Bodies& bodies;
  Tally& tally;
  const std::atomic<bool>& stop;
  Connection connection;
  size_t index;

  int call(const std::string& head, std::string_view body = {}, uint64_t repeat = 1, std::string* answer = nullptr) {
    const int status = exchange(connection, head, body, repeat, answer);
    if (!stop) tally.add(status);
    return status;
  }

  // A new export job's id, or "".
  std::string open(const std::string& format) {
    std::string answer;
    if (call(request_head(program, "POST", "/__desktop/export/open", format.size()), format, 1, &answer) != 200) {
      return "";
    }
    const size_t at = answer.find("\"job\":\"");
    return at == std::string::npos ? "" : answer.substr(at + 7, 24);
  }
  void abort(const std::string& job) {
    if (!job.empty()) call(request_head(program, "POST", "/__desktop/export/abort?job=" + job, 0));
  }
  std::string append_head(const std::string& job, uint64_t seq, uint64_t length) {
    return request_head(program, "POST", "/__desktop/export/append?job=" + job + "&seq=" + std::to_string(seq),
                        length);
  }
};

using LoadBody = std::function<void(Client& client)>;

// Pieces 4, 3, 2, 1 of a job: each waits for 0, which never comes.
void append16(Client& c) {
  const std::string job = c.open(R"({"kind":"file"})");
  for (uint64_t seq = 4; seq >= 1 && !c.stop && !job.empty(); --seq) {
    c.call(c.append_head(job, seq, c.bodies.piece16.size()), c.bodies.piece16);
  }
  c.abort(job);
}

void append1g(Client& c) {
  const std::string job = c.open(R"({"kind":"file"})");
  if (job.empty()) return;
  c.call(c.append_head(job, 0, 256 * c.bodies.run4.size()), c.bodies.run4, 256);
  c.abort(job);
}

void band64(Client& c) {
  const std::string job = c.open(R"({"kind":"jpeg","quality":0.9,"width":4096,"height":61440})");
  if (job.empty()) return;
  c.call(request_head(c.program, "POST", "/__desktop/export/color?job=" + job + "&input=u8&bits=8&same=1",
                      c.bodies.color.size()),
         c.bodies.color);
  for (uint64_t seq = 0; seq < 15 && !c.stop; ++seq) {
    c.call(request_head(c.program, "POST",
                        "/__desktop/export/band?job=" + job + "&seq=" + std::to_string(seq) +
                            "&y=" + std::to_string(seq * 4096) + "&rows=4096",
                        c.bodies.band64.size()),
           c.bodies.band64);
  }
  c.abort(job);
}

void idlist4m(Client& c) {
  c.call(request_head(c.program, "POST", "/__desktop/photos/prefetch", c.bodies.id_list.size()), c.bodies.id_list);
}

void fake4000(Client& c) {
  c.call(request_head(c.program, "GET", "/__desktop/photos/decoded?id=" + photo_id('b', 0) + "&w=4000&h=4000"));
}

void preview24(Client& c) {
  static std::atomic<int> next{0};
  const int n = next++ % kPhotos;
  c.call(request_head(c.program, "GET", "/__desktop/photos/decoded?id=" + photo_id('a', n) + "&w=2048&h=1365"));
}

// The original's head is read, its body never: the program holds it until
// it gives up on the peer; the client hangs up after 12 s and asks again.
void unread48(Client& c) {
  static std::atomic<int> next{0};
  const int n = next++ % kBigOriginals;
  if (!c.connection.open()) return;
  if (!c.connection.send(request_head(c.program, "GET", "/__desktop/photos/file?id=" + photo_id('c', n)))) return;
  const int status = c.connection.answer(nullptr, true);
  if (!c.stop) c.tally.add(status);
  // Longer than the program waits for a peer that takes nothing (10 s).
  c.connection.wait_unread(12s);
  c.connection.close();
}

// --- the window's requests and the samplers -----------------------------------------

double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(q * static_cast<double>(values.size())))];
}

struct WindowFigures {
  std::vector<double> ms;
  uint64_t failed = 0;
};

// GET /__desktop/settings on a fresh connection every 50 ms until stopped.
void probe_window(const Program& p, const std::atomic<bool>& stop, WindowFigures& figures) {
  const std::string head = request_head(p, "GET", "/__desktop/settings");
  while (!stop) {
    const auto start = Clock::now();
    Connection c(p.port);
    const int status = exchange(c, head);
    if (status == 200) {
      figures.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    } else {
      ++figures.failed;
    }
    std::this_thread::sleep_until(start + 50ms);
  }
}

struct Samples {
  uint64_t peak_rss = 0;
  uint64_t peak_disk = 0;
};

void sample(const Program& p, const std::atomic<bool>& stop, Samples& samples, const fs::path& disk) {
  while (!stop) {
    samples.peak_rss = std::max(samples.peak_rss, rss_bytes(p.pid));
    samples.peak_disk = std::max(samples.peak_disk, disk_used(disk));
    std::this_thread::sleep_for(20ms);
  }
}

// --- one load ------------------------------------------------------------------------

double mib(uint64_t bytes) { return static_cast<double>(bytes) / static_cast<double>(MiB); }

struct LoadResult {
  bool alive = false;
  uint64_t baseline = 0, peak = 0, cgroup_peak = 0, idle = 0;
  double settle_seconds = -1;  // until within 64 MiB of the baseline; -1: not within the idle time
  uint64_t disk = 0;
  uint64_t oom = 0;
  std::string answers;
  double window_p50 = 0, window_p99 = 0, window_max = 0;
  uint64_t window_failed = 0, window_count = 0;
};

LoadResult run_load(const Program& p, const Bodies& bodies, const LoadBody& body, double seconds, double idle_seconds,
                    bool cgroup) {
  LoadResult result;
  result.baseline = rss_bytes(p.pid);
  const uint64_t disk_before = disk_used(p.data);
  const uint64_t oom_before = cgroup ? oom_kills() : 0;
  if (cgroup) (void)write_text(kCgroup / "memory.max_usage_in_bytes", "0");
  Tally tally;
  std::atomic<bool> stop{false};
  std::atomic<bool> stop_probes{false};
  Samples samples;
  WindowFigures window;
  std::thread sampler([&] { sample(p, stop_probes, samples, p.data); });
  std::thread prober([&] { probe_window(p, stop_probes, window); });
  std::vector<std::unique_ptr<Client>> clients;
  for (size_t i = 0; i < kClients; ++i) {
    clients.push_back(std::unique_ptr<Client>(new Client{p, bodies, tally, stop, Connection(p.port), i}));
  }
  std::vector<std::thread> threads;
  for (auto& client : clients) {
    threads.emplace_back([&body, &client, &stop] {
      while (!stop) body(*client);
    });
  }
  const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  while (Clock::now() < end && alive(p)) {
    std::this_thread::sleep_for(100ms);
    // Keep the shared disk from filling: stop early with 20 GB left.
    if (disk_free(p.data) < (uint64_t{20} << 30)) {
      std::printf("  (stopped early: the disk has less than 20 GB free)\n");
      break;
    }
  }
  stop = true;
  for (auto& client : clients) client->connection.cut();
  for (auto& t : threads) t.join();
  clients.clear();
  stop_probes = true;
  sampler.join();
  prober.join();

  result.alive = alive(p);
  result.peak = samples.peak_rss;
  result.cgroup_peak = cgroup ? cgroup_value("memory.max_usage_in_bytes") : 0;
  result.disk = samples.peak_disk > disk_before ? samples.peak_disk - disk_before : 0;
  result.oom = cgroup ? oom_kills() - oom_before : 0;
  result.answers = tally.text();
  result.window_p50 = percentile(window.ms, 0.50);
  result.window_p99 = percentile(window.ms, 0.99);
  result.window_max = window.ms.empty() ? 0 : *std::max_element(window.ms.begin(), window.ms.end());
  result.window_failed = window.failed;
  result.window_count = window.ms.size();
  const auto idle_start = Clock::now();
  const auto idle_end =
      idle_start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(idle_seconds));
  while (Clock::now() < idle_end && result.alive) {
    const uint64_t rss = rss_bytes(p.pid);
    if (result.settle_seconds < 0 && rss <= result.baseline + 64 * MiB) {
      result.settle_seconds = std::chrono::duration<double>(Clock::now() - idle_start).count();
    }
    if (result.settle_seconds >= 0 && rss > result.baseline + 64 * MiB) result.settle_seconds = -1;
    std::this_thread::sleep_for(100ms);
  }
  result.idle = rss_bytes(p.pid);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: memory_bench <velumora binary> [seconds per load] [idle seconds]\n");
    return 2;
  }
  const std::string binary = argv[1];
  const double seconds = argc > 2 ? std::atof(argv[2]) : 20;
  const double idle_seconds = argc > 3 ? std::atof(argv[3]) : 15;
  const char* only = std::getenv("MEMORY_BENCH_LOADS");
  const std::string selected = only ? std::string(",") + only + "," : "";

  char home_template[] = "/tmp/velumora-memory-XXXXXX";
  const fs::path home = ::mkdtemp(home_template);
  prepare_library(home / "data" / "com.velumora.desktop", home / "originals");
  const Bodies bodies = make_bodies();

  const bool cgroup = make_cgroup();
  const uint64_t budget = program_budget(cgroup);
  if (cgroup) {
    std::printf("cgroup v1 %s: memory.limit_in_bytes %ju\n", kCgroup.c_str(),
                static_cast<uintmax_t>(cgroup_value("memory.limit_in_bytes")));
  } else {
    std::printf("no cgroup: peak resident size measured only\n");
  }
  std::printf("budget the program computes there: %.0f MiB; target peak %.0f MiB\n", mib(budget),
              mib(budget + 256 * MiB));
  std::fflush(stdout);

  const std::pair<const char*, LoadBody> loads[] = {
      {"append16", append16}, {"append1g", append1g},   {"band64", band64},       {"idlist4m", idlist4m},
      {"fake4000", fake4000}, {"preview24", preview24}, {"unread48", unread48},
  };
  std::printf("%-10s %5s %9s %9s %9s %9s %7s %9s %6s  %-30s %s\n", "load", "alive", "base MiB", "peak MiB",
              "cg MiB", "idle MiB", "settle", "disk MiB", "oom", "answers", "window p50/p99/max ms (n, failed)");
  bool all_alive = true;
  for (const auto& [name, body] : loads) {
    if (!selected.empty() && selected.find(std::string(",") + name + ",") == std::string::npos) continue;
    Program program = start_program(binary, home, cgroup);
    std::this_thread::sleep_for(1s);
    const LoadResult r = run_load(program, bodies, body, seconds, idle_seconds, cgroup);
    char settle[16];
    if (r.settle_seconds < 0) {
      std::snprintf(settle, sizeof settle, "no");
    } else {
      std::snprintf(settle, sizeof settle, "%.1fs", r.settle_seconds);
    }
    std::printf("%-10s %5s %9.0f %9.0f %9.0f %9.0f %7s %9.0f %6ju  %-30s %.1f/%.1f/%.1f (%ju, %ju)\n", name,
                r.alive ? "yes" : "NO", mib(r.baseline), mib(r.peak), mib(r.cgroup_peak), mib(r.idle), settle,
                mib(r.disk), static_cast<uintmax_t>(r.oom), r.answers.c_str(), r.window_p50, r.window_p99,
                r.window_max, static_cast<uintmax_t>(r.window_count), static_cast<uintmax_t>(r.window_failed));
    std::fflush(stdout);
    all_alive = all_alive && r.alive;
    if (r.alive) {
      ::kill(program.pid, SIGTERM);
    }
    ::waitpid(program.pid, nullptr, 0);
    std::error_code ec;
    fs::remove_all(program.data / "export-tmp", ec);
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  if (cgroup) fs::remove(kCgroup, ec);
  return all_alive ? 0 : 1;
}
