// Speed of the export encoders on one 6000 × 4000 RGB image, beside the
// tools of Debian's libjpeg-turbo and libtiff on the same pixels: the JPEG
// band encoder at quality 0.9 (one worker and all of them) against
// `cjpeg -dct float` and `cjpeg -dct int` at quality 90, TIFF LZW with the
// horizontal predictor against `tiffcp -c lzw:2`, and the colour conversion
// in megapixels per second. Not a test: it prints times and ratios.
//
// The tools run as processes, so their times include start-up and reading
// the input file from the page cache; cjpeg is told to keep full-resolution
// chroma (-sample 1x1) so that both sides code the same three blocks per
// MCU. Each time is the best of kRounds (kColorRounds for the conversion,
// whose rounds are short enough that one slowed by another program's work
// is likely among three).
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "base/process.h"
#include "export_page.h"
#include "export/color_table.h"
#include "export/color.h"
#include "export/jpeg.h"
#include "export/strips.h"
#include "export/vector_path.h"
#include "pool/thread_pool.h"

namespace {

using namespace velumora;
using namespace velumora::exporting;

constexpr size_t kWidth = bench::kPageWidth;
constexpr size_t kHeight = bench::kPageHeight;
constexpr size_t kPixels = bench::kPagePixels;
constexpr double kQuality = 0.9;
constexpr int kToolQuality = 90;
constexpr uint32_t kRowsPerStrip = 16;
constexpr int kRounds = 3;
constexpr int kColorRounds = 15;

double megapixels() { return static_cast<double>(kPixels) / 1e6; }

// The best time of `work` over `rounds`, each round after an untimed
// `prepare`.
double seconds_of(const std::function<void()>& work, const std::function<void()>& prepare = [] {},
                  int rounds = kRounds) {
  double best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

double tool_seconds(const std::vector<std::string>& argv) {
  return seconds_of([&] {
    ProcessOptions quiet;
    quiet.null_stdout = true;
    const auto status = run_process(argv, quiet);
    if (!status.ok() || status.value() != 0) {
      std::fprintf(stderr, "%s failed\n", argv[0].c_str());
      std::exit(1);
    }
  });
}

void print_row(const char* what, double seconds, size_t bytes) {
  std::printf("  %-28s %8.3f s  %7.1f MP/s", what, seconds, megapixels() / seconds);
  if (bytes != 0) std::printf("  %11zu bytes", bytes);
  std::printf("\n");
}

bool wanted(const std::vector<std::string>& stages, const char* stage) {
  return stages.empty() || std::find(stages.begin(), stages.end(), stage) != stages.end();
}

}  // namespace

// Arguments: the stages to run ("jpeg", "tiff", "color"; all when none is
// named), and "--path scalar|avx2|avx512" to force a vector path.
int main(int argc, char** argv) {
  std::vector<std::string> stages;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--path" && i + 1 < argc) {
      const std::string name = argv[++i];
      for (VectorPath path : {VectorPath::kScalar, VectorPath::kAvx2, VectorPath::kAvx512}) {
        if (name == vector_path_name(path) && force_vector_path(path) != path && vector_path() != path) {
          std::fprintf(stderr, "this processor does not run %s\n", name.c_str());
          return 1;
        }
      }
    } else {
      stages.push_back(arg);
    }
  }
  const size_t all = std::max(1u, std::thread::hardware_concurrency());
  pool::ThreadPool one(1);
  pool::ThreadPool many(all);
  const auto dir = std::filesystem::temp_directory_path() / ("velumora-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  std::printf("image %zu x %zu RGB, %zu workers at most, best of %d (colour: of %d), vector path %s\n", kWidth,
              kHeight, all, kRounds, kColorRounds, vector_path_name(vector_path()));
  const std::vector<uint8_t> rgb = bench::make_page_rgb();
  const std::string ppm_header = "P6\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
  {
    std::ofstream ppm(dir / "image.ppm", std::ios::binary);
    ppm << ppm_header;
    ppm.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  }
  RgbBand band;
  band.samples8 = SampleBuffer<uint8_t>::copy_of(rgb);
  std::vector<std::string> ratios;
  const auto ratio = [&](const std::string& what, double value) {
    char line[160];
    std::snprintf(line, sizeof line, "  %-38s %6.2f", what.c_str(), value);
    ratios.emplace_back(line);
  };
  const std::string many_name = std::to_string(all) + " workers";

  if (wanted(stages, "jpeg")) {
    std::printf("\nJPEG, quality %.2f / %d, 4:4:4\n", kQuality, kToolQuality);
    size_t jpeg_bytes = 0;
    const auto encode_with = [&](pool::ThreadPool& pool) {
      return seconds_of([&] {
        jpeg_bytes = encode_jpeg_band(pool, band, kWidth, kHeight, kQuality, 0, (kHeight + 7) / 8).size();
      });
    };
    const double jpeg_one = encode_with(one);
    print_row("ours, 1 worker", jpeg_one, jpeg_bytes);
    const double jpeg_all = encode_with(many);
    print_row(("ours, " + many_name).c_str(), jpeg_all, jpeg_bytes);
    const auto cjpeg = [&](const char* dct) {
      const auto out = dir / (std::string("cjpeg-") + dct + ".jpg");
      const double seconds = tool_seconds({"cjpeg", "-quality", std::to_string(kToolQuality), "-dct", dct,
                                           "-sample", "1x1", "-outfile", out.string(), (dir / "image.ppm").string()});
      print_row((std::string("cjpeg -dct ") + dct).c_str(), seconds, std::filesystem::file_size(out));
      return seconds;
    };
    const double cjpeg_float = cjpeg("float");
    const double cjpeg_int = cjpeg("int");
    ratio("cjpeg -dct float / ours, 1 worker:", cjpeg_float / jpeg_one);
    ratio("cjpeg -dct float / ours, " + many_name + ":", cjpeg_float / jpeg_all);
    ratio("cjpeg -dct int   / ours, 1 worker:", cjpeg_int / jpeg_one);
    ratio("cjpeg -dct int   / ours, " + many_name + ":", cjpeg_int / jpeg_all);
  }

  if (wanted(stages, "tiff")) {
    std::printf("\nTIFF, LZW with horizontal predictor, %u rows per strip\n", kRowsPerStrip);
    // build_strips takes its band over: each round gets a fresh copy, untimed.
    size_t tiff_bytes = 0;
    RgbBand taken;
    const auto strips_with = [&](pool::ThreadPool& pool) {
      return seconds_of(
          [&] {
            tiff_bytes = 0;
            for (const auto& strip : build_strips(pool, std::move(taken), kWidth, kHeight, kRowsPerStrip, true)) {
              tiff_bytes += strip.size();
            }
          },
          [&] { taken.samples8 = SampleBuffer<uint8_t>::copy_of(band.samples8); });
    };
    const double tiff_one = strips_with(one);
    print_row("ours, 1 worker", tiff_one, tiff_bytes);
    const double tiff_all = strips_with(many);
    print_row(("ours, " + many_name).c_str(), tiff_all, tiff_bytes);
    ProcessOptions quiet;
    quiet.null_stdout = true;
    const auto raw_tiff = dir / "raw.tif";
    if (!run_process(
             {"ppm2tiff", "-r", std::to_string(kRowsPerStrip), (dir / "image.ppm").string(), raw_tiff.string()}, quiet)
             .ok()) {
      std::fprintf(stderr, "ppm2tiff failed\n");
      return 1;
    }
    const auto lzw_tiff = dir / "lzw.tif";
    const double tiffcp = tool_seconds(
        {"tiffcp", "-c", "lzw:2", "-r", std::to_string(kRowsPerStrip), raw_tiff.string(), lzw_tiff.string()});
    print_row("tiffcp -c lzw:2 (whole file)", tiffcp, std::filesystem::file_size(lzw_tiff));
    ratio("tiffcp lzw:2     / ours, 1 worker:", tiffcp / tiff_one);
    ratio("tiffcp lzw:2     / ours, " + many_name + ":", tiffcp / tiff_all);
  }

  if (wanted(stages, "color")) {
    std::printf("\ncolour conversion, u8 RGBA to 8-bit RGB, full table\n");
    const std::string rgba = bench::rgba_of(rgb);
    const auto parsed = parse_color_table(ColorInput::kU8, 8, false, bench::make_color_body());
    if (!parsed) return 1;
    const ColorTable& table = **parsed;
    // Reused: the previous round's output written over, as later bands
    // get from the export registry's spares. Fresh: a new output each
    // round, as the first band of a run of exports gets; timed last, as
    // the system's work on the pages they free and fault in outlasts them.
    const auto no_prepare = [] {};
    RgbBand spare = convert_band_u8(one, table, rgba);
    const double color_one =
        seconds_of([&] { spare = convert_band_u8(one, table, rgba, std::move(spare)); }, no_prepare, kColorRounds);
    print_row("ours, 1 worker, reused", color_one, 0);
    const double color_all =
        seconds_of([&] { spare = convert_band_u8(many, table, rgba, std::move(spare)); }, no_prepare, kColorRounds);
    print_row(("ours, " + many_name + ", reused").c_str(), color_all, 0);
    spare = RgbBand{};
    const double fresh_one = seconds_of([&] { convert_band_u8(one, table, rgba); }, no_prepare, kColorRounds);
    print_row("ours, 1 worker, fresh output", fresh_one, 0);
    const double fresh_all = seconds_of([&] { convert_band_u8(many, table, rgba); }, no_prepare, kColorRounds);
    print_row(("ours, " + many_name + ", fresh output").c_str(), fresh_all, 0);
    char line[200];
    std::snprintf(line, sizeof line,
                  "  colour conversion, reused output: %.1f MP/s with 1 worker, %.1f MP/s with %zu (x%.2f)",
                  megapixels() / color_one, megapixels() / color_all, all, color_one / color_all);
    ratios.emplace_back(line);
    std::snprintf(line, sizeof line,
                  "  colour conversion, fresh output:  %.1f MP/s with 1 worker, %.1f MP/s with %zu (x%.2f)",
                  megapixels() / fresh_one, megapixels() / fresh_all, all, fresh_one / fresh_all);
    ratios.emplace_back(line);
  }

  std::printf("\nratios (peer time / our time: above 1, ours is faster)\n");
  for (const auto& line : ratios) std::printf("%s\n", line.c_str());
  std::filesystem::remove_all(dir);
  return 0;
}
