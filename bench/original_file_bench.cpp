// Speed of GET "/__desktop/photos/file", beside nginx serving the same file
// in the same run. Not a test: it prints figures and ratios.
//
//   original_file_bench <original> <nginx port> <nginx path of the original> [walk folder]
//
// 1. One original (30 MB) at 1 and 8 concurrent keep-alive clients:
//    from the read-ahead (announced with photos/prefetch and read before
//    the clients start), from the page cache (a whole read of a cached
//    file), and nginx sending the same cached file. Aggregate MB/s of each
//    round and the time to the first byte of each request.
// 2. The read-ahead's effect: 200 originals walked in order, one request
//    after the other, on a cold cache (each file's pages evicted with
//    posix_fadvise before the walk), with and without announcing them
//    first; once back to back and once with 10 ms of work per photo.
//
// The program runs in process (the test harness: the real start-up and
// server on a loopback port). Run it inside `unshare -n` (run_original_file_bench.sh).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "photos/index_writer.h"
#include "photos/prefetch.h"
#include "photos/record.h"
#include "loopback.h"
#include "support/harness.h"

namespace {

using namespace velumora;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRounds = 5;
constexpr int kWalkPhotos = 200;
constexpr size_t kWalkPhotoBytes = 4 << 20;  // 4 MiB: a 24 MP JPEG at ordinary quality

// --- a keep-alive client -------------------------------------------------------

// A blocking connection to the port; the benchmark cannot go on without it.
int connect_or_exit(uint16_t port) {
  const int fd = velumora::bench::connect_to(port);
  if (fd < 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

struct Fetch {
  double first_byte_ms = 0;
  uint64_t body = 0;
  bool ok = false;
};

// One GET on a kept-alive connection; the body is counted, not kept.
class Client {
 public:
  Client(uint16_t port, std::string extra_headers) : fd_(connect_or_exit(port)), port_(port), extra_(std::move(extra_headers)) {}
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Fetch get(const std::string& target) {
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" +
                                extra_ + "\r\n";
    Fetch fetch;
    const auto start = Clock::now();
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return fetch;
    std::string head;
    size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
      const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (n <= 0) return fetch;
      if (head.empty()) fetch.first_byte_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      head.append(buffer_.data(), static_cast<size_t>(n));
      head_end = head.find("\r\n\r\n");
    }
    const size_t at = head.find("Content-Length: ");
    if (!head.starts_with("HTTP/1.1 200") || at == std::string::npos || at > head_end) {
      std::fprintf(stderr, "unexpected answer: %s\n", head.substr(0, std::min<size_t>(head_end, 200)).c_str());
      return fetch;
    }
    const uint64_t length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
    uint64_t got = head.size() - (head_end + 4);
    while (got < length) {
      const ssize_t n = ::recv(fd_, buffer_.data(), buffer_.size(), 0);
      if (n <= 0) return fetch;
      got += static_cast<uint64_t>(n);
    }
    fetch.body = got;
    fetch.ok = got == length;
    return fetch;
  }

 private:
  int fd_;
  uint16_t port_;
  std::string extra_;
  std::vector<char> buffer_ = std::vector<char>(1 << 20);
};

// --- figures ---------------------------------------------------------------------

struct Spread {
  double median = 0;
  double low = 0;
  double high = 0;
};

Spread spread_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  if (values.empty()) return {};
  return Spread{values[values.size() / 2], values.front(), values.back()};
}

struct LoadResult {
  Spread mb_per_s;     // per round, all clients together
  Spread first_byte;   // per request, ms
};

// `clients` clients each fetching `per_client` targets, kRounds times;
// `before_round` runs before each round's clients start (not timed).
LoadResult run_load(uint16_t port, const std::string& headers, size_t clients, size_t per_client,
                    const std::function<std::string(size_t client, size_t n)>& target,
                    const std::function<void()>& before_round) {
  std::vector<std::unique_ptr<Client>> connections;
  for (size_t i = 0; i < clients; ++i) connections.push_back(std::make_unique<Client>(port, headers));
  std::vector<double> rates;
  std::vector<double> first_bytes;
  for (int round = 0; round < kRounds; ++round) {
    before_round();
    std::vector<std::vector<Fetch>> fetched(clients);
    std::barrier start_line(static_cast<std::ptrdiff_t>(clients + 1));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < clients; ++i) {
      threads.emplace_back([&, i] {
        start_line.arrive_and_wait();
        for (size_t n = 0; n < per_client; ++n) fetched[i].push_back(connections[i]->get(target(i, n)));
      });
    }
    start_line.arrive_and_wait();
    const auto start = Clock::now();
    for (auto& thread : threads) thread.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    uint64_t bytes = 0;
    for (const auto& list : fetched) {
      for (const Fetch& fetch : list) {
        if (!fetch.ok) std::fprintf(stderr, "a fetch failed\n");
        bytes += fetch.body;
        first_bytes.push_back(fetch.first_byte_ms);
      }
    }
    rates.push_back(static_cast<double>(bytes) / 1e6 / seconds);
  }
  return LoadResult{spread_of(rates), spread_of(first_bytes)};
}

void print_load(const char* what, const LoadResult& result, const LoadResult* peer) {
  std::printf("  %-26s %8.0f MB/s (%.0f..%.0f)   first byte %7.2f ms (%.2f..%.2f)", what, result.mb_per_s.median,
              result.mb_per_s.low, result.mb_per_s.high, result.first_byte.median, result.first_byte.low,
              result.first_byte.high);
  if (peer) std::printf("   nginx/ours throughput %.2f", peer->mb_per_s.median / result.mb_per_s.median);
  std::printf("\n");
  std::fflush(stdout);
}

// --- the library -------------------------------------------------------------------

std::string numbered_id(size_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "p_%024zx", n);
  return text;
}

std::string random_bytes(size_t count, uint64_t seed) {
  std::string bytes(count, '\0');
  std::mt19937_64 generator(seed);
  for (size_t i = 0; i + 8 <= count; i += 8) {
    const uint64_t value = generator();
    std::memcpy(bytes.data() + i, &value, 8);
  }
  return bytes;
}

// Evicts a file's pages from the page cache; answers how many stay.
size_t evict(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  size_t resident = 0;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  if (size > 0) {
    void* map = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0);
    if (map != MAP_FAILED) {
      const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
      std::vector<unsigned char> pages((static_cast<size_t>(size) + page - 1) / page);
      if (::mincore(map, static_cast<size_t>(size), pages.data()) == 0) {
        for (unsigned char p : pages) resident += p & 1;
      }
      ::munmap(map, static_cast<size_t>(size));
    }
  }
  ::close(fd);
  return resident;
}

bool all_ready(photos::PrefetchState& state, size_t count) {
  std::lock_guard lock(state.mutex);
  if (state.items.size() != count) return false;
  return std::all_of(state.items.begin(), state.items.end(),
                     [](const photos::PrefetchItem& item) { return item.state == photos::ItemState::kReady; });
}

void wait_ready(photos::PrefetchState& state, size_t count) {
  const auto deadline = Clock::now() + 60s;
  while (!all_ready(state, count)) {
    if (Clock::now() > deadline) {
      std::fprintf(stderr, "the read-ahead did not finish\n");
      std::exit(1);
    }
    std::this_thread::sleep_for(1ms);
  }
}

std::string ids_body(const std::vector<std::string>& ids) {
  std::string body = R"({"ids":[)";
  for (size_t i = 0; i < ids.size(); ++i) body += (i ? ",\"" : "\"") + ids[i] + "\"";
  return body + "]}";
}

void bench_one_original(test::Harness& h, const fs::path& original, uint16_t nginx_port, const std::string& nginx_path,
                        size_t read_ahead_ids) {
  const std::string cookie = "Cookie: " + h.session_cookie() + "\r\n";
  photos::PrefetchState& prefetch = *h.state().api.photos.prefetch.state();
  // Read once, so that the page-cache and nginx figures start warm.
  (void)velumora::read_file(original);
  for (const size_t clients : {size_t{1}, size_t{8}}) {
    const size_t per_client = clients == 1 ? 8 : 3;  // at most 24 items: the read-ahead's window
    std::printf("%zu client%s, %zu requests each, %d rounds (median, low..high)\n", clients, clients == 1 ? "" : "s",
                per_client, kRounds);
    std::vector<std::string> ids;
    for (size_t i = 0; i < clients * per_client; ++i) ids.push_back(numbered_id(i % read_ahead_ids));
    const auto file_target = [&](size_t client, size_t n) {
      return "/__desktop/photos/file?id=" + ids[client * per_client + n];
    };
    const LoadResult nginx =
        run_load(nginx_port, "", clients, per_client, [&](size_t, size_t) { return nginx_path; }, [] {});
    const LoadResult ahead = run_load(h.port(), cookie, clients, per_client, file_target, [&] {
      const auto result = h.request(test::HttpRequest{"POST", "/__desktop/photos/prefetch", {}, ids_body(ids)});
      if (result.status != 200) std::fprintf(stderr, "prefetch answered %ld\n", result.status);
      wait_ready(prefetch, ids.size());
    });
    const LoadResult cached = run_load(h.port(), cookie, clients, per_client, file_target, [&] {
      // An empty queue: every request reads the file itself.
      (void)h.request(test::HttpRequest{"POST", "/__desktop/photos/prefetch", {}, ids_body({})});
    });
    print_load("nginx (page cache)", nginx, nullptr);
    print_load("ours, read-ahead hits", ahead, &nginx);
    print_load("ours, page cache", cached, &nginx);
  }
}

void bench_walk(test::Harness& h, const std::vector<fs::path>& walk) {
  const std::string cookie = "Cookie: " + h.session_cookie() + "\r\n";
  std::vector<std::string> ids;
  for (size_t i = 0; i < walk.size(); ++i) ids.push_back(numbered_id(1000 + i));
  std::printf("walk of %zu originals of %zu MiB in order, cold cache, %d rounds (median, low..high)\n", walk.size(),
              kWalkPhotoBytes >> 20, kRounds);
  for (const auto think : {0ms, 10ms}) {
    for (const bool announce : {false, true}) {
      std::vector<double> seconds;
      for (int round = 0; round < kRounds; ++round) {
        size_t resident = 0;
        for (const auto& path : walk) resident += evict(path);
        if (resident > 0) std::fprintf(stderr, "%zu pages stayed in the page cache\n", resident);
        Client client(h.port(), cookie);
        const auto start = Clock::now();
        if (announce) (void)h.request(test::HttpRequest{"POST", "/__desktop/photos/prefetch", {}, ids_body(ids)});
        for (const auto& id : ids) {
          if (!client.get("/__desktop/photos/file?id=" + id).ok) std::fprintf(stderr, "a walk fetch failed\n");
          std::this_thread::sleep_for(think);
        }
        seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
        (void)h.request(test::HttpRequest{"POST", "/__desktop/photos/prefetch", {}, ids_body({})});
      }
      const Spread s = spread_of(seconds);
      std::printf("  %2lld ms work per photo, %-17s %7.2f s (%.2f..%.2f)\n", static_cast<long long>(think.count()),
                  announce ? "with read-ahead" : "without", s.median, s.low, s.high);
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <original> <nginx port> <nginx path> [walk folder]\n", argv[0]);
    return 2;
  }
  const fs::path original = argv[1];
  const uint16_t nginx_port = static_cast<uint16_t>(std::atoi(argv[2]));
  const std::string nginx_path = argv[3];
  const fs::path walk_folder = argc > 4 ? fs::path(argv[4]) : fs::path();
  const uint64_t size = fs::file_size(original);

  // Distinct ids for the same file, so that every request of a round is a
  // read-ahead item of its own.
  constexpr size_t kReadAheadIds = 24;
  photos::RecordMap records;
  for (size_t i = 0; i < kReadAheadIds; ++i) {
    records[numbered_id(i)] = photos::Record{original.string(), false, "original.jpg", size, 0};
  }
  std::vector<fs::path> walk;
  if (!walk_folder.empty()) {
    fs::create_directories(walk_folder);
    for (int i = 0; i < kWalkPhotos; ++i) {
      const fs::path path = walk_folder / ("IMG_" + std::to_string(i) + ".JPG");
      if (!fs::exists(path) || fs::file_size(path) != kWalkPhotoBytes) {
        std::ofstream(path, std::ios::binary) << random_bytes(kWalkPhotoBytes, static_cast<uint64_t>(i));
      }
      walk.push_back(path);
      records[numbered_id(1000 + static_cast<size_t>(i))] = photos::Record{path.string(), false, "w", kWalkPhotoBytes, 0};
    }
  }

  test::HarnessOptions options;
  options.prepare = [&](const fs::path& data_dir) {
    std::ofstream(data_dir / "photos.json", std::ios::binary) << photos::index_text(records);
  };
  // 8 GiB of memory: a read-ahead budget of 1 GiB, room for 24 items.
  options.machine = [](test::FakeMachine& machine) { machine.memory = uint64_t{8} << 30; };
  test::Harness h(std::move(options));

  std::printf("GET /__desktop/photos/file of a %.1f MB original beside nginx (same file, sendfile on)\n",
              static_cast<double>(size) / 1e6);
  bench_one_original(h, original, nginx_port, nginx_path, kReadAheadIds);
  if (!walk.empty()) bench_walk(h, walk);
  return 0;
}
