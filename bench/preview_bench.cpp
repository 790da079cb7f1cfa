// Speed of the decoded preview on a 6000 x 4000 photograph-like JPEG, once
// baseline and once progressive, both carrying an sRGB profile and EXIF
// orientation 6, shown as Display P3. Not a test: it prints times and
// ratios against peers run side by side in the same run.
//
// In process, per size (long side 256, 512, 1024, 2048 px and full size):
// each stage of the pipeline and the whole preview against the bare scaled
// decode (libjpeg-turbo's libjpeg API at the same scale, same file, same
// process) and against `djpeg -scale` at that scale (a process: start-up
// and the PPM write included, shown for reference).
//
// Over HTTP, through the program's own loopback server and the real route:
// previews per second and p50/p95 latency at 1, 4 and 8 concurrent
// requests, against `vipsthumbnail` run as 8 processes, each over the
// whole file list in one invocation with raw output and the same output
// profile. Times are medians of kRounds with the spread (min..max).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

#include "base/process.h"
#include "bench_stats.h"
#include "photo_jpeg.h"
#include "photos/decode/preview.h"
#include "photos/decode/resize.h"
#include "desktop_api/decoded_route.h"
#include "pool/thread_pool.h"
#include "server/http_server.h"

namespace {

using namespace velumora;
using namespace velumora::photos;
using namespace velumora::photos::decode;
using bench::Clock;
using bench::seconds_since;
using bench::Spread;
using bench::spread_of;
namespace fs = std::filesystem;

// The JPEG is stored as 6000 x 4000 landscape. With EXIF orientation 6 it shows upright as 4000 x
// 6000, which is why display_box puts kHeight first.
constexpr uint32_t kWidth = 6000;
constexpr uint32_t kHeight = 4000;
constexpr int kRounds = 5;
// Both profiles are read from fixed system paths. The input profile is embedded in every encoded
// JPEG, and the output profile is handed to vipsthumbnail so both sides convert to the same
// target.
constexpr const char* kInputProfile = "/usr/share/color/argyll/ref/sRGB.icm";
constexpr const char* kOutputProfile = "/usr/share/color/argyll/ref/DisplayP3.icm";
// Files in the list that the HTTP clients and each vipsthumbnail process
// go through: half baseline, half progressive.
constexpr int kListFiles = 12;
// Each client thread sends this many GETs per round, so 8 clients give 128 latencies to sort for
// the percentiles.
constexpr int kRequestsPerClient = 16;

// Forwards to the shared timer with kRounds as the default, so callers in this file can omit the
// count.
Spread time_rounds(const std::function<void()>& work, int rounds = kRounds) { return bench::time_rounds(work, rounds); }

// Turns a spread in seconds into milliseconds text. For example, a median of 0.01234 s prints as "
// 12.34" followed by the low..high range.
std::string ms(const Spread& s) {
  char text[64];
  std::snprintf(text, sizeof text, "%7.2f (%.2f..%.2f)", s.median * 1e3, s.low * 1e3, s.high * 1e3);
  return text;
}

std::string read_whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<uint8_t> make_pixels() { return bench::make_photo_pixels(kWidth, kHeight); }

// Every encoded file carries orientation 6 and the given ICC bytes, so the preview always has to
// colour-convert and rotate.
std::string encode_jpeg(const std::vector<uint8_t>& rgb, bool progressive, const std::string& icc) {
  return bench::encode_photo_jpeg(rgb, bench::PhotoJpeg{kWidth, kHeight, progressive, 6, icc});
}

// The peer: libjpeg at the same scale into one buffer, nothing else.
size_t bare_scaled_decode(const std::string& file, uint32_t numerator) {
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(file.data()), file.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  cinfo.scale_num = numerator;
  cinfo.scale_denom = 8;
  jpeg_start_decompress(&cinfo);
  const size_t stride = size_t{cinfo.output_width} * 3;
  std::vector<uint8_t> out(stride * cinfo.output_height);
  // Reads one scanline per call straight into its row of the output buffer, with no copy
  // afterwards.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out.size();
}

ByteView view(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// A display box of long side `side` for the 4000 x 6000 upright image;
// side 0 is the full size.
std::pair<uint32_t, uint32_t> display_box(uint32_t side) {
  if (side == 0) return {kHeight, kWidth};
  return {static_cast<uint32_t>(std::lround(side * double(kHeight) / kWidth)), side};
}

// For each size, times the preview's stages one by one, then the whole preview, then the two peers
// at the same DCT scale, and prints one table row.
void in_process(pool::ThreadPool& pool, const std::string& name, const fs::path& path, const std::string& file) {
  std::printf("\n%s (%zu bytes), in process, ms median (min..max) of %d\n", name.c_str(), file.size(), kRounds);
  std::printf("%-6s %-5s %-23s %-23s %-23s %-23s %-23s %-23s %-23s %-23s %7s %7s\n", "side", "scale", "markers+profile",
              "our decode", "resize", "colour", "orient", "whole preview", "bare decode", "djpeg -scale",
              "whole/bare", "djpeg/whole");
  for (const uint32_t side : {256u, 512u, 1024u, 2048u, 0u}) {
    const auto [w, h] = display_box(side);
    const PreviewRequest request{w, h, ColorSpace::kDisplayP3, ColorSpace::kSrgb};
    // The decode works on the stored, unrotated frame, so the target swaps the box's sides. For
    // side 256 the box is 171 x 256 and the decode target is 256 x 171.
    const uint32_t tw = h;  // orientation 6: the decode target is turned
    const uint32_t th = w;
    // The scale picked here also drives the bare decode and djpeg, so all three reduce the image
    // by the same factor.
    const DctScale scale = choose_dct_scale(kWidth, kHeight, tw, th);

    // The colour stage below uses the transform that the markers timing builds, so the markers
    // timing has to run first.
    ColorTransform transform;
    const Spread markers = time_rounds([&] {
      (void)read_jpeg_orientation(view(file));
      (void)read_jpeg_frame(view(file));
      const auto icc = collect_icc_chunks(view(file));
      const auto profile = parse_icc_profile(view(*icc));
      transform = build_color_transform(*profile, ColorSpace::kDisplayP3);
    });
    std::vector<double> decode_s, resize_s, colour_s, orient_s;
    // The stages are timed by hand in one loop because each one consumes the previous output; the
    // decoded image is moved into resize.
    for (int i = 0; i < kRounds; ++i) {
      auto start = Clock::now();
      auto decoded = decode_jpeg_at(view(file), scale, 3, {});
      decode_s.push_back(seconds_since(start));
      start = Clock::now();
      auto resized = resize_pixels(pool, std::move(*decoded), tw, th);
      resize_s.push_back(seconds_since(start));
      start = Clock::now();
      apply_color_transform(pool, transform, resized->bytes);
      colour_s.push_back(seconds_since(start));
      start = Clock::now();
      const RgbaImage out = apply_orientation(pool, *resized, 6);
      orient_s.push_back(seconds_since(start));
    }
    // Aborts unless the preview has exactly w * h * 4 bytes of RGBA. For side 256 that is 171 *
    // 256 * 4 = 175,104 bytes.
    const Spread whole = time_rounds([&] {
      auto preview = make_preview(pool, view(file), request);
      if (!preview || preview->rgba.size() != size_t{w} * h * 4) std::abort();
    });
    const Spread bare = time_rounds([&] { (void)bare_scaled_decode(file, scale.numerator); });
    ProcessOptions quiet;
    quiet.null_stdout = true;
    quiet.null_stderr = true;
    // For example "1/8". The same text labels the table row and is passed to djpeg.
    const std::string scale_text = std::to_string(scale.numerator) + "/8";
    // Includes process start-up and the PPM write to /dev/null, so this column is for reference
    // only.
    const Spread djpeg = time_rounds([&] {
      (void)run_process({"djpeg", "-scale", scale_text, "-outfile", "/dev/null", path.string()}, quiet);
    });
    // The last two columns are ratios of medians: the whole preview over the bare decode, and
    // djpeg over the whole preview. Side 0 is labelled "full".
    std::printf("%-6s %-5s %s %s %s %s %s %s %s %s %7.3f %7.3f\n", side ? std::to_string(side).c_str() : "full",
                scale_text.c_str(), ms(markers).c_str(), ms(spread_of(decode_s)).c_str(), ms(spread_of(resize_s)).c_str(),
                ms(spread_of(colour_s)).c_str(), ms(spread_of(orient_s)).c_str(), ms(whole).c_str(), ms(bare).c_str(),
                ms(djpeg).c_str(), whole.median / bare.median, djpeg.median / whole.median);
  }
}

// --- over HTTP ------------------------------------------------------------------

class Client {
 public:
  // Connects to the loopback port and aborts if that fails. TCP_NODELAY keeps small requests on a
  // reused connection from being held back by Nagle's algorithm.
  explicit Client(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) std::abort();
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  ~Client() { ::close(fd_); }

  // One GET on the kept-alive connection; the body's length.
  size_t get(const std::string& target) {
    // A minimal HTTP/1.1 request. With no Connection header the connection stays open, so one
    // socket serves all of a client's requests.
    const std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) std::abort();
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) fill(head);
    // end is the offset just past the blank line. head may already hold the first bytes of the
    // body.
    const size_t end = head.find("\r\n\r\n") + 4;
    // Any status other than 200 prints the response head and aborts the run.
    if (head.compare(0, 12, "HTTP/1.1 200") != 0) {
      std::fprintf(stderr, "%s\n", head.substr(0, end).c_str());
      std::abort();
    }
    // The body's end is known only from this header, matched with exactly this spelling.
    const size_t at = head.find("Content-Length: ");
    const size_t length = std::stoull(head.substr(at + 16));
    // Body bytes that arrived with the head count toward the length. Each later read is capped at
    // the bytes still owed, so it never takes bytes meant for the next response; the rest is read
    // into sink and thrown away.
    size_t have = head.size() - end;
    std::vector<char> sink(1 << 20);
    while (have < length) {
      const ssize_t n = ::recv(fd_, sink.data(), std::min(sink.size(), length - have), 0);
      if (n <= 0) std::abort();
      have += static_cast<size_t>(n);
    }
    return length;
  }

 private:
  // Appends up to 4096 bytes. Aborts if the peer closes or the read fails.
  void fill(std::string& into) {
    char buffer[4096];
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n <= 0) std::abort();
    into.append(buffer, static_cast<size_t>(n));
  }
  int fd_ = -1;
};

// The rate is previews per second. p50 and p95 are latencies in seconds.
struct HttpFigures {
  double per_second = 0;
  double p50 = 0, p95 = 0;
};

// Each client opens its own connection and starts the id rotation at its own offset, so concurrent
// clients ask for different files. With 12 ids, client 3's request 10 uses ids[13 % 12] = ids[1].
HttpFigures run_clients(uint16_t port, const std::vector<std::string>& ids, int clients, uint32_t side) {
  const auto [w, h] = display_box(side);
  std::mutex mutex;
  std::vector<double> latencies;
  std::vector<std::thread> threads;
  // The clock starts before the threads exist, so connection setup counts toward the rate.
  const auto start = Clock::now();
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      Client client(port);
      std::vector<double> mine;
      for (int i = 0; i < kRequestsPerClient; ++i) {
        const std::string& id = ids[static_cast<size_t>(c + i) % ids.size()];
        const auto begin = Clock::now();
        client.get("/__desktop/photos/decoded?id=" + id + "&w=" + std::to_string(w) + "&h=" + std::to_string(h) +
                   "&space=display-p3");
        mine.push_back(seconds_since(begin));
      }
      // Each thread merges its latencies once, at the end, so the lock is taken only once per
      // client.
      std::lock_guard lock(mutex);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  const double total = seconds_since(start);
  std::sort(latencies.begin(), latencies.end());
  // Rate is total requests over wall time. With 128 sorted latencies, p50 is index 64 and p95 is
  // index 128 * 95 / 100 = 121.
  return {latencies.size() / total, latencies[latencies.size() / 2], latencies[latencies.size() * 95 / 100]};
}

// 8 vipsthumbnail processes, each over the whole list: previews per second.
double run_vipsthumbnail(const std::vector<fs::path>& files, uint32_t side, const fs::path& out_root) {
  // The "!" after the size asks for exactly w x h, so the output matches the box our route
  // produces.
  const auto [w, h] = display_box(side);
  const auto start = Clock::now();
  std::vector<pid_t> children;
  // Each process gets its own output folder so that outputs with the same name don't collide.
  for (int p = 0; p < 8; ++p) {
    const fs::path dir = out_root / ("p" + std::to_string(p));
    fs::create_directories(dir);
    std::vector<std::string> argv = {"vipsthumbnail", "-s", std::to_string(w) + "x" + std::to_string(h) + "!",
                                     "--export-profile", kOutputProfile, "-o", (dir / "%s.v").string()};
    for (const auto& f : files) argv.push_back(f.string());
    ProcessOptions quiet;
    quiet.null_stdout = true;
    const auto pid = start_process(argv, quiet);
    if (!pid) std::abort();
    children.push_back(*pid);
  }
  for (const pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::fprintf(stderr, "vipsthumbnail failed\n");
  }
  // Counts 8 full passes over the list against wall time. With 12 files that is 96 previews.
  return 8.0 * files.size() / seconds_since(start);
}

void over_http(const fs::path& dir, const std::vector<fs::path>& files, pool::ThreadPool& pool) {
  std::map<std::string, fs::path> by_id;
  std::vector<std::string> ids;
  for (size_t i = 0; i < files.size(); ++i) {
    char id[32];
    // Ids are "p_" plus the 24-digit hex of i + 1, matching the id shape the route expects.
    std::snprintf(id, sizeof id, "p_%024zx", i + 1);
    by_id[id] = files[i];
    ids.push_back(id);
  }
  // The route's fetch as the library gives it: a whole-file read per request.
  const FetchOriginal fetch = [&](std::string_view id) -> Result<OriginalBytes, OriginalFailure> {
    // An unknown id gives kMissing, and the route answers for it.
    const auto found = by_id.find(std::string(id));
    if (found == by_id.end()) return OriginalFailure::kMissing;
    // The file is read again on every request, so the read time is part of each measured latency.
    return OriginalBytes{.bytes = read_whole_file(found->second)};
  };
  // Port 0 lets the system pick a free port; it is read back below.
  auto server = server::HttpServer::bind("127.0.0.1", 0);
  if (!server) std::abort();
  // Accepts requests until next() yields nothing after shutdown. Each request is served on its own
  // detached thread, and all of them share the one pool.
  std::thread gate([&] {
    while (auto request = (*server)->next()) {
      std::thread([&pool, &fetch, r = std::move(*request)]() mutable {
        const std::string target = r.target();
        // The route gets only the text after '?', or an empty query when there is none.
        const auto question = target.find('?');
        const std::string query = question == std::string::npos ? std::string() : target.substr(question + 1);
        (void)r.respond(desktop_api::serve_decoded_photo(query, fetch, &pool));
      }).detach();
    }
  });
  const uint16_t port = (*server)->port();

  std::printf("\nover HTTP, %zu files (half progressive), %d requests per client; previews/s, p50/p95 ms\n", files.size(),
              kRequestsPerClient);
  std::printf("%-6s %-32s %-32s %-32s %-24s %s\n", "side", "1 concurrent", "4 concurrent", "8 concurrent",
              "vipsthumbnail 8 procs", "ours@8 / vips");
  // Full size is left out over HTTP; only the four scaled boxes are served.
  for (const uint32_t side : {256u, 512u, 1024u, 2048u}) {
    std::string cells;
    double at8 = 0;
    for (const int clients : {1, 4, 8}) {
      std::vector<double> rates, p50s, p95s;
      // Three rounds per concurrency level. The cell shows the spread of rates and the medians of
      // each round's p50 and p95.
      for (int round = 0; round < 3; ++round) {
        const HttpFigures f = run_clients(port, ids, clients, side);
        rates.push_back(f.per_second);
        p50s.push_back(f.p50);
        p95s.push_back(f.p95);
      }
      const Spread rate = spread_of(rates);
      char text[96];
      std::snprintf(text, sizeof text, "%6.1f (%.1f..%.1f) %5.0f/%5.0f", rate.median, rate.low, rate.high,
                    spread_of(p50s).median * 1e3, spread_of(p95s).median * 1e3);
      // Pads each cell to 33 characters. The cap at 32 keeps at least one space even when the text
      // is longer.
      cells += std::string(text) + std::string(33 - std::min<size_t>(32, std::strlen(text)), ' ');
      // The 8-client median rate is kept for the last column's ratio.
      if (clients == 8) at8 = rate.median;
    }
    std::vector<double> vips;
    for (int round = 0; round < 3; ++round) vips.push_back(run_vipsthumbnail(files, side, dir / "vt"));
    const Spread v = spread_of(vips);
    // The last column is our rate at 8 clients over the median vipsthumbnail rate.
    std::printf("%-6u %s%6.1f (%.1f..%.1f)       %6.2f\n", side, cells.c_str(), v.median, v.low, v.high, at8 / v.median);
  }
  (*server)->shutdown();
  // Joining is possible only after shutdown, because that is what ends the gate's accept loop.
  gate.join();
}

}  // namespace

// `preview_bench in-process`: the in-process tables alone.
// `preview_bench repeat SIDE COUNT [progressive]`: only the whole preview
// of one size, COUNT times, for a profiler (perf record) to look into.
int repeat_preview(uint32_t side, int count, bool progressive) {
  // hardware_concurrency may return 0, so the pool gets at least one worker.
  pool::ThreadPool pool(std::max(1u, std::thread::hardware_concurrency()));
  const std::string file = encode_jpeg(make_pixels(), progressive, read_whole_file(kInputProfile));
  const auto [w, h] = display_box(side);
  const PreviewRequest request{w, h, ColorSpace::kDisplayP3, ColorSpace::kSrgb};
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    // Stops and returns 1 at the first preview that fails.
    if (!make_preview(pool, view(file), request)) return 1;
  }
  // The mean time per preview over all COUNT runs.
  std::printf("%d previews of side %u: %.2f ms each\n", count, side, seconds_since(start) * 1e3 / count);
  return 0;
}

int main(int argc, char** argv) {
  // Line buffering makes each table row appear as soon as it is printed, even when output is
  // piped.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Repeat mode needs at least SIDE and COUNT, and it skips the files and tables entirely.
  if (argc >= 4 && std::string(argv[1]) == "repeat") {
    return repeat_preview(static_cast<uint32_t>(std::stoul(argv[2])), std::stoi(argv[3]),
                          argc >= 5 && std::string(argv[4]) == "progressive");
  }
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  pool::ThreadPool pool(workers);
  // The process id in the folder name keeps concurrent runs from sharing files.
  const fs::path dir = fs::temp_directory_path() / ("preview_bench_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::printf("preview benchmark: %ux%u photograph-like JPEG, quality 90, 4:2:0, sRGB profile, orientation 6, to Display P3;"
              " pool of %u workers\n", kWidth, kHeight, workers);
  const std::string icc = read_whole_file(kInputProfile);
  const std::vector<uint8_t> pixels = make_pixels();
  const std::string baseline = encode_jpeg(pixels, false, icc);
  const std::string progressive = encode_jpeg(pixels, true, icc);
  std::ofstream(dir / "baseline.jpg", std::ios::binary) << baseline;
  std::ofstream(dir / "progressive.jpg", std::ios::binary) << progressive;

  in_process(pool, "baseline", dir / "baseline.jpg", baseline);
  in_process(pool, "progressive", dir / "progressive.jpg", progressive);

  // In-process mode ends after the two tables and removes the folder.
  if (argc >= 2 && std::string(argv[1]) == "in-process") {
    fs::remove_all(dir);
    return 0;
  }
  std::vector<fs::path> files;
  // Even indexes copy the baseline file and odd ones the progressive file, so each id maps to its
  // own path and half the list is progressive.
  for (int i = 0; i < kListFiles; ++i) {
    const fs::path copy = dir / ("photo" + std::to_string(i) + ".jpg");
    fs::copy_file(dir / (i % 2 ? "progressive.jpg" : "baseline.jpg"), copy);
    files.push_back(copy);
  }
  over_http(dir, files, pool);
  fs::remove_all(dir);
  return 0;
}
