// Speed of the photo library at the size of a working photographer's
// library (100,000 originals), beside ordinary tools doing the nearest job
// on the same files:
//   summary      counting the index, no peer (nothing else does this);
//   status       record_status of every id (one stat per original) against
//                `find -printf '%s %T@'` over the same files;
//   save         save_index of photos.json (built, written, flushed, renamed)
//                against `dd conv=fsync` writing the same bytes; the text
//                alone, and the look at the data folder's lock that every
//                save makes first; then one change saved through the index
//                (change_index: the records' kept texts written in pieces),
//                what it does under the index's lock, and the listing of
//                the pieces;
//   load         parse_index_text of that photos.json against Python's
//                json.load (interpreter start-up included);
//   photo id     photo_id_of_file of a 12 MiB file (a 24 MP JPEG) against
//                `sha256sum`;
//   upload       one 12 MiB upload (photos/put, one chunk, last=1) through
//                the loopback server with a real HTTP client, end to end,
//                into an empty library and into the 100,000-record one
//                (whose photos.json is saved with it), against `cp` and
//                `dd conv=fsync` of the same file;
//   uploads      200 such uploads, 8 at a time, into an empty library and
//                into the 100,000-record one, against 200 `dd conv=fsync`
//                of the same file, 8 at a time: the import of a photobook's
//                photos. Each run times the three side by side, in an order
//                that turns from run to run, with `sync` and the written
//                files deleted between them.
// Not a test: it prints the median, the fastest and the slowest of kRounds
// rounds of each, and the ratio of the medians (ours / peer). Argument:
// "uploads" for the last part alone.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/data_files.h"
#include "base/digest.h"
#include "base/files.h"
#include "base/process.h"
#include "bench_stats.h"
#include "base/text.h"
#include "photos/index.h"
#include "photos/index_reader.h"
#include "photos/index_writer.h"
#include "photos/lookup.h"
#include "photos/status.h"
#include "platform/held_folder.h"
#include "support/harness.h"

namespace {

using namespace velumora;
namespace fs = std::filesystem;

constexpr int kRecords = 100000;
constexpr int kRecordsPerFolder = 1000;
constexpr size_t kUploadBytes = 12582912;  // 12 MiB: a 24 MP JPEG at high quality
constexpr int kRounds = 5;
constexpr int kImportUploads = 200;
constexpr int kUploadsAtOnce = 8;
constexpr int kImportRuns = 5;

struct Timing {
  double median_ms;
  double min_ms;
  double max_ms;
};

Timing measure(const std::function<void()>& work) {
  const bench::Spread seconds = bench::time_rounds(work, kRounds);
  return Timing{seconds.median * 1e3, seconds.low * 1e3, seconds.high * 1e3};
}

Timing measure_tool(const std::vector<std::string>& argv) {
  ProcessOptions options;
  options.null_stdout = true;
  return measure([&] {
    auto status = run_process(argv, options);
    if (!status || *status != 0) std::fprintf(stderr, "peer failed: %s\n", argv[0].c_str());
  });
}

void report(const char* what, const Timing& ours, const char* peer_name = nullptr, const Timing* peer = nullptr) {
  std::printf("%-16s ours %9.2f ms (%.2f..%.2f)", what, ours.median_ms, ours.min_ms, ours.max_ms);
  if (peer != nullptr) {
    std::printf("   %-22s %9.2f ms (%.2f..%.2f)   ratio %.2f", peer_name, peer->median_ms, peer->min_ms,
                peer->max_ms, ours.median_ms / peer->median_ms);
  }
  std::printf("\n");
  std::fflush(stdout);
}

std::string id_of(int i) {
  const auto digest = sha256(std::to_string(i));
  return "p_" + hex_lower(std::span<const uint8_t>(digest.data(), 12));
}

// 100 folders of 1,000 empty originals, and their records with realistic
// names and times.
photos::RecordMap make_library(const fs::path& root) {
  photos::RecordMap records;
  for (int i = 0; i < kRecords; ++i) {
    const fs::path folder = root / ("Ảnh chuyến đi " + std::to_string(i / kRecordsPerFolder));
    if (i % kRecordsPerFolder == 0) fs::create_directories(folder);
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%05d.JPG", i);
    const fs::path path = folder / name;
    std::ofstream(path, std::ios::binary).flush();
    struct stat st {};
    ::stat(path.c_str(), &st);
    records[id_of(i)] = photos::Record{path.string(), i % 3 == 0, name, 0, photos::mtime_millis(st.st_mtim)};
  }
  return records;
}

std::string random_bytes(size_t count) {
  std::string bytes(count, '\0');
  std::mt19937_64 generator(42);
  for (size_t i = 0; i + 8 <= count; i += 8) {
    const uint64_t value = generator();
    std::memcpy(bytes.data() + i, &value, 8);
  }
  return bytes;
}

// One upload round after another into a library that starts with the
// photos.json text `index_text` ("" for none).
Timing time_uploads(const std::string& index_text, const std::string& bytes) {
  test::HarnessOptions options;
  options.prepare = [&](const fs::path& data_dir) {
    if (!index_text.empty()) std::ofstream(data_dir / "photos.json", std::ios::binary) << index_text;
  };
  test::Harness h(options);
  static int counter = 0;
  return measure([&] {
    // A new id each round, so every round writes a new stored copy.
    const std::string target = "/__desktop/photos/put?id=" + id_of(kRecords + ++counter) + "&ext=jpg&last=1";
    const auto result = h.request(test::HttpRequest{"POST", target, {}, bytes});
    if (result.status != 200) std::fprintf(stderr, "upload answered %ld %s\n", result.status, result.body.c_str());
  });
}

void bench_upload(const fs::path& work, const std::string& bytes, const fs::path& source, const std::string& index_text) {
  const Timing ours = time_uploads("", bytes);
  const Timing full = time_uploads(index_text, bytes);
  const Timing cp = measure_tool({"cp", source.string(), (work / "cp-copy.jpg").string()});
  const Timing dd = measure_tool({"dd", "if=" + source.string(), "of=" + (work / "dd-copy.jpg").string(), "bs=1M",
                                  "conv=fsync", "status=none"});
  report("upload", ours, "cp", &cp);
  report("upload", ours, "dd conv=fsync", &dd);
  report("  into 100k", full, "dd conv=fsync", &dd);
}

// Runs `work(i)` for i in 0..count-1 on `threads` threads, each taking the
// next i; answers the seconds until all are done.
double run_at_once(int count, int threads, const std::function<void(int)>& work) {
  std::atomic<int> next{0};
  const auto start = bench::Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      for (int i = next++; i < count; i = next++) work(i);
    });
  }
  for (auto& worker : workers) worker.join();
  return bench::seconds_since(start);
}

void settle_disk(const std::vector<fs::path>& folders) {
  std::error_code ec;
  for (const auto& folder : folders) fs::remove_all(folder, ec);
  ProcessOptions options;
  (void)run_process({"sync"}, options);
}

// The seconds of 200 uploads, 8 at a time, into a fresh program whose
// library starts with the photos.json text `index_text` ("" for none).
double time_import(const std::string& index_text, const std::string& bytes, int run) {
  test::HarnessOptions options;
  options.prepare = [&](const fs::path& data_dir) {
    if (!index_text.empty()) std::ofstream(data_dir / "photos.json", std::ios::binary) << index_text;
  };
  test::Harness h(options);
  settle_disk({});
  const double seconds = run_at_once(kImportUploads, kUploadsAtOnce, [&](int i) {
    const std::string id = id_of(2 * kRecords + run * kImportUploads + i);
    const auto result =
        h.request(test::HttpRequest{"POST", "/__desktop/photos/put?id=" + id + "&ext=jpg&last=1", {}, bytes});
    if (result.status != 200) std::fprintf(stderr, "upload answered %ld %s\n", result.status, result.body.c_str());
  });
  settle_disk({h.data_dir() / "anh-goc"});
  return seconds;
}

double time_dd_import(const fs::path& work, const fs::path& source) {
  const fs::path folder = work / "dd-import";
  fs::create_directories(folder);
  settle_disk({});
  ProcessOptions options;
  options.null_stdout = true;
  const double seconds = run_at_once(kImportUploads, kUploadsAtOnce, [&](int i) {
    const auto status = run_process({"dd", "if=" + source.string(), "of=" + (folder / (std::to_string(i) + ".jpg")).string(),
                                     "bs=1M", "conv=fsync", "status=none"},
                                    options);
    if (!status || *status != 0) std::fprintf(stderr, "dd failed\n");
  });
  settle_disk({folder});
  return seconds;
}

void bench_import(const fs::path& work, const std::string& bytes, const fs::path& source, const std::string& index_text) {
  std::printf("%d uploads of %zu bytes, %d at a time, %d runs (median, fastest..slowest)\n", kImportUploads,
              bytes.size(), kUploadsAtOnce, kImportRuns);
  std::fflush(stdout);
  std::vector<double> empty, full, dd;
  for (int run = 0; run < kImportRuns; ++run) {
    for (int step = 0; step < 3; ++step) {
      switch ((run + step) % 3) {
        case 0: empty.push_back(time_import("", bytes, 2 * run)); break;
        case 1: full.push_back(time_import(index_text, bytes, 2 * run + 1)); break;
        default: dd.push_back(time_dd_import(work, source)); break;
      }
    }
    std::printf("  run %d: empty %.2f s, 100k %.2f s, dd %.2f s\n", run, empty.back(), full.back(), dd.back());
    std::fflush(stdout);
  }
  const auto as_ms = [](const bench::Spread& s) { return Timing{s.median * 1e3, s.low * 1e3, s.high * 1e3}; };
  const Timing dd_ms = as_ms(bench::spread_of(dd));
  const Timing empty_ms = as_ms(bench::spread_of(empty));
  const Timing full_ms = as_ms(bench::spread_of(full));
  report("import", empty_ms, "dd conv=fsync x8", &dd_ms);
  report("  into 100k", full_ms, "dd conv=fsync x8", &dd_ms);
}

}  // namespace

int main(int argc, char** argv) {
  const bool uploads_only = argc > 1 && std::string(argv[1]) == "uploads";
  char pattern[] = "/tmp/velumora-photos-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path work = pattern;
  std::printf("photo library benchmark, %d records, %d rounds each (median, fastest..slowest)\n", kRecords, kRounds);

  // Saved as the program saves: through DataFiles, which asks the data
  // folder's lock before every write.
  auto held = platform::HeldFolder::take(work);
  if (!held) return 1;
  photos::PhotoIndex index(std::make_shared<DataFiles>(*held));
  index.file = work / "photos.json";
  index.records = make_library(work / "originals");
  if (uploads_only) {
    const std::string text = photos::index_text(index.records);
    const std::string bytes = random_bytes(kUploadBytes);
    const fs::path source = work / "source.jpg";
    std::ofstream(source, std::ios::binary) << bytes;
    bench_import(work, bytes, source, text);
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
  }
  std::vector<std::string> ids;
  for (const auto& [id, record] : index.records) ids.push_back(id);

  report("summary", measure([&] { (void)photos::library_summary(index, work / "anh-goc"); }));

  const Timing status = measure([&] { (void)photos::record_status(index, ids); });
  const Timing find = measure_tool({"find", (work / "originals").string(), "-type", "f", "-printf", "%s %T@\\n"});
  report("status", status, "find -printf", &find);

  const Timing save = measure([&] {
    std::lock_guard lock(index.mutex);
    if (!photos::save_index(*index.data_files, index.file, index.records)) std::fprintf(stderr, "save failed\n");
  });
  const Timing dd = measure_tool({"dd", "if=" + index.file.string(), "of=" + (work / "dd.json").string(), "bs=1M",
                                  "conv=fsync", "status=none"});
  report("save", save, "dd conv=fsync", &dd);
  report("  of which text", measure([&] { (void)photos::index_text(index.records); }));
  report("  of which lock", measure([&] { (void)(*held)->check(); }));
  // One record changed each round, as an upload changes the index.
  int changes = 0;
  const Timing change = measure([&] {
    auto saved = photos::change_index(index, [&](photos::IndexEdit& edit) {
      edit.put(id_of(kRecords + ++changes), photos::Record{"/x/y.jpg", true, "y.jpg", 1, 1});
    });
    if (!saved) std::fprintf(stderr, "change failed\n");
  });
  report("save a change", change, "dd conv=fsync", &dd);
  // What a save does under the index's lock, and the pieces it then writes.
  report("  under the lock", measure([&] {
    std::lock_guard lock(index.mutex);
    photos::IndexEdit(index).put(id_of(kRecords + ++changes), photos::Record{"/x/y.jpg", true, "y.jpg", 1, 1});
    index.text.update(index.records);
  }));
  report("  pieces", measure([&] { (void)index.text.pieces(); }));
  std::printf("           photos.json: %ju bytes\n", static_cast<uintmax_t>(fs::file_size(index.file)));

  const std::string text = *read_file(index.file);
  const Timing load = measure([&] {
    if (!photos::parse_index_text(text)) std::fprintf(stderr, "load failed\n");
  });
  const Timing python = measure_tool({"python3", "-c", "import json,sys; json.load(open(sys.argv[1]))", index.file.string()});
  report("load", load, "python3 json.load", &python);

  const std::string bytes = random_bytes(kUploadBytes);
  const fs::path source = work / "source.jpg";
  std::ofstream(source, std::ios::binary) << bytes;
  const Timing hash = measure([&] { (void)photos::photo_id_of_file(source); });
  const Timing sha256sum = measure_tool({"sha256sum", source.string()});
  report("photo id", hash, "sha256sum", &sha256sum);

  bench_upload(work, bytes, source, text);
  bench_import(work, bytes, source, text);

  std::error_code ec;
  fs::remove_all(work, ec);
  return 0;
}
