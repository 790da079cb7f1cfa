// A whole page through the export routes of the running program (the test
// harness: real start-up, real loopback server, libcurl client): open a job
// of 6000 × 4000 pixels, send its colour table, POST one band of all 4,000
// rows as a 96 MB RGBA body, finish, and read the assembled file back. For
// a JPEG job (quality 0.9) and a TIFF job (LZW, 16 rows per strip).
//
// It prints the MB/s of request body the band request handled (body bytes /
// time from sending the request to its reply), the time to read the file
// back, and the share of the band request spent in conversion and encoding,
// measured by converting and encoding the same pixels in-process on the
// program's own pool (sized from this machine's processors at start-up);
// the rest is reading the body, HTTP and storing the piece. The in-process
// conversion writes into the previous round's band, as the route does from
// the second page of a size on (its spare bands).
// Medians of kRounds, with the lowest and highest. Not a test.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_stats.h"
#include "export_page.h"
#include "export/color.h"
#include "export/jpeg.h"
#include "export/strips.h"
#include "export/vector_path.h"
#include "pool/thread_pool.h"
#include "support/harness.h"

namespace {

using namespace velumora;
using namespace velumora::exporting;

constexpr size_t kWidth = bench::kPageWidth;
constexpr size_t kHeight = bench::kPageHeight;
constexpr size_t kPixels = bench::kPagePixels;
constexpr int kRounds = 5;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

using bench::Spread;
using bench::spread_of;

test::HttpResult post(test::Harness& h, const std::string& op, const std::string& query, std::string body) {
  return h.request(test::HttpRequest{"POST", "/__desktop/export/" + op + "?" + query, {}, std::move(body)});
}

std::string job_of(const test::HttpResult& open) {
  const size_t at = open.body.find("\"job\":\"");
  if (at == std::string::npos) return "";
  const size_t start = at + 7;
  return open.body.substr(start, open.body.find('"', start) - start);
}

void fail(const char* what, const test::HttpResult& result) {
  std::fprintf(stderr, "%s: %ld %s %s\n", what, result.status, result.body.substr(0, 200).c_str(),
               result.error.c_str());
  std::exit(1);
}

}  // namespace

int main() {
  std::printf("page %zu x %zu, RGBA band of %zu bytes, %d rounds, vector path %s\n", kWidth, kHeight, kPixels * 4,
              kRounds, vector_path_name(vector_path()));
  const std::string rgba = bench::rgba_of(bench::make_page_rgb());
  const std::string color = bench::make_color_body();
  // Start-up sizes the pool from this machine's processors, as the program
  // would (the harness's fake machine reports 4 otherwise).
  test::HarnessOptions options;
  options.machine = [](test::FakeMachine& machine) {
    machine.cpus = std::max(1u, std::thread::hardware_concurrency());
  };
  test::Harness h(options);
  pool::ThreadPool& pool = *pool::process_pool();  // installed by the program's start-up
  const size_t workers = pool.size();
  auto table = parse_color_table(ColorInput::kU8, 8, false, color);
  if (!table) return 1;

  struct Kind {
    const char* name;
    std::string format;
  };
  const Kind kinds[] = {
      {"JPEG q0.9", R"({"kind":"jpeg","quality":0.9,"width":6000,"height":4000})"},
      {"TIFF LZW", R"({"kind":"tiff","bits":8,"compression":"lzw","rowsPerStrip":16,"width":6000,"height":4000})"},
  };
  for (const Kind& kind : kinds) {
    std::vector<double> band_times;
    std::vector<double> read_times;
    std::vector<double> convert_times;
    std::vector<double> encode_times;
    size_t file_bytes = 0;
    RgbBand spare;
    for (int round = 0; round < kRounds; ++round) {
      const auto open = post(h, "open", "", kind.format);
      const std::string job = job_of(open);
      if (job.empty()) fail("open", open);
      const auto colored = post(h, "color", "job=" + job + "&input=u8&bits=8&same=0", color);
      if (colored.status != 200) fail("color", colored);
      std::string body = rgba;  // the client's copy, made before the clock starts
      double start = now();
      const auto band = post(h, "band", "job=" + job + "&seq=0&y=0&rows=4000", std::move(body));
      band_times.push_back(now() - start);
      if (band.status != 200) fail("band", band);
      const auto finished = post(h, "finish", "job=" + job, "");
      if (finished.status != 200) fail("finish", finished);
      start = now();
      const auto file = h.get("/__desktop/export/read?job=" + job);
      read_times.push_back(now() - start);
      if (file.status != 200) fail("read", file);
      file_bytes = file.body.size();
      post(h, "abort", "job=" + job, "");

      // The same work in-process, on the same pool.
      start = now();
      RgbBand converted = convert_band_u8(pool, **table, rgba, std::move(spare));
      convert_times.push_back(now() - start);
      start = now();
      if (kind.name[0] == 'J') {
        encode_jpeg_band(pool, converted, kWidth, kHeight, 0.9, 0, kHeight / 8);
      } else {
        build_strips_in_place(pool, converted, kWidth, kHeight, 16, true);
      }
      encode_times.push_back(now() - start);
      spare = std::move(converted);
    }
    const Spread band = spread_of(band_times);
    const Spread read = spread_of(read_times);
    const Spread convert = spread_of(convert_times);
    const Spread encode = spread_of(encode_times);
    const double mb = static_cast<double>(rgba.size()) / 1e6;
    std::printf("\n%s, %zu workers, file of %zu bytes\n", kind.name, workers, file_bytes);
    std::printf("  band request      %.3f s (%.3f to %.3f)  %.0f MB/s of body (%.0f to %.0f)\n", band.median, band.low,
                band.high, mb / band.median, mb / band.high, mb / band.low);
    std::printf("  read file back    %.3f s (%.3f to %.3f)\n", read.median, read.low, read.high);
    std::printf("  conversion        %.3f s (%.3f to %.3f)  %4.1f%% of the band request\n", convert.median,
                convert.low, convert.high, 100.0 * convert.median / band.median);
    std::printf("  encoding          %.3f s (%.3f to %.3f)  %4.1f%% of the band request\n", encode.median, encode.low,
                encode.high, 100.0 * encode.median / band.median);
    std::printf("  body reading, HTTP and storing (the rest)   %4.1f%%\n",
                100.0 * (band.median - convert.median - encode.median) / band.median);
  }
  return 0;
}
