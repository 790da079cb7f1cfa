// Speed of the two searches and copies of originals, beside ordinary tools
// doing the same job on the same files, in one run:
//   relink    relink_records over a tree of 200,000 files (the walk's cap),
//             30 lost ids none of which is there, so the whole tree is
//             walked, on a warm cache, against `find -type f` of the tree;
//   register  photos/register in copy mode of 200 originals of 10 MB each
//             through the loopback server, with a slot lookup that answers
//             their paths (this system's never does): every copy goes through
//             a part file, is flushed and renamed, and the index is saved,
//             against `cp --reflink=never` of the same files into one
//             folder, then `sync -f` of it (cp alone does not flush; both
//             figures are shown). Use a folder on a disk, not tmpfs: the
//             flushes are what is measured.
// Not a test: it prints the median, the fastest and the slowest of the
// rounds, and the ratio of the medians (ours / peer). Argument: "relink",
// "register" or nothing for both.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/process.h"
#include "photos/record.h"
#include "photos/relink.h"
#include "photos/state.h"
#include "support/harness.h"
#include "support/own_data_files.h"
#include "support/temp_dir.h"

namespace {

using namespace velumora;
namespace fs = std::filesystem;

constexpr int kTreeFiles = 200000;
constexpr int kFilesPerFolder = 500;
constexpr int kLostIds = 30;
constexpr int kRelinkRounds = 5;
constexpr int kOriginals = 200;
constexpr size_t kOriginalBytes = 10000000;  // 10 MB
constexpr int kCopyRounds = 3;
constexpr int kRuns = 3;

struct Timing {
  double median_ms;
  double min_ms;
  double max_ms;
};

// `prepare` runs before each round, outside the timing.
Timing measure(int rounds, const std::function<void()>& work, const std::function<void()>& prepare = {}) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    if (prepare) prepare();
    const auto start = std::chrono::steady_clock::now();
    work();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return Timing{ms[ms.size() / 2], ms.front(), ms.back()};
}

void run_tool(const std::vector<std::string>& argv) {
  ProcessOptions options;
  options.null_stdout = true;
  auto status = run_process(argv, options);
  if (!status || *status != 0) std::fprintf(stderr, "peer failed: %s\n", argv[0].c_str());
}

void report(const char* what, const Timing& ours, const char* peer_name, const Timing& peer) {
  std::printf("%-9s ours %9.1f ms (%.1f..%.1f)   %-26s %9.1f ms (%.1f..%.1f)   ratio %.2f\n", what, ours.median_ms,
              ours.min_ms, ours.max_ms, peer_name, peer.median_ms, peer.min_ms, peer.max_ms,
              ours.median_ms / peer.median_ms);
}

// Nested three levels: folders of 500 files under 20 groups.
void make_tree(const fs::path& root) {
  for (int i = 0; i < kTreeFiles; ++i) {
    const int folder = i / kFilesPerFolder;
    const fs::path dir = root / ("group" + std::to_string(folder % 20)) / ("roll" + std::to_string(folder));
    if (i % kFilesPerFolder == 0) fs::create_directories(dir);
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%06d.JPG", i);
    std::ofstream(dir / name) << i;
  }
}

void bench_relink() {
  test::TempDir work;
  make_tree(work / "tree");
  fs::create_directories(work / "data");
  photos::PhotoState state{test::own_data_files()};
  photos::load_photo_state(state, work / "data", photos::PrefetchConfig{});
  std::vector<std::string> ids;
  for (int i = 0; i < kLostIds; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "p_%024x", i);
    ids.push_back(id);
    state.index.records[id] = photos::Record{"/gone/x.jpg", false, "LOST_" + std::to_string(i) + ".jpg", 1, 0};
  }
  const fs::path tree = work / "tree";
  uint64_t scanned = 0;
  auto relink = [&] {
    auto reply = photos::relink_records(state, tree, ids);
    if (!reply) std::fprintf(stderr, "relink failed\n");
    scanned = reply ? (*reply)["scanned"].get<uint64_t>() : 0;
  };
  relink();  // warms the cache
  std::printf("relink over %d files, %d rounds per run\n", kTreeFiles, kRelinkRounds);
  // Runs of both side by side: the tree is made once, as it takes minutes.
  for (int run = 0; run < kRuns; ++run) {
    const Timing ours = measure(kRelinkRounds, relink);
    const Timing find = measure(kRelinkRounds, [&] { run_tool({"find", tree.string(), "-type", "f"}); });
    report("relink", ours, "find -type f", find);
  }
  std::printf("          (%ju photo files scanned)\n", static_cast<uintmax_t>(scanned));
}

void bench_register() {
  test::TempDir work;
  std::vector<fs::path> originals;
  std::string bytes(kOriginalBytes, '\0');
  for (int i = 0; i < kOriginals; ++i) {
    for (size_t j = 0; j < bytes.size(); j += 4096) bytes[j] = static_cast<char>(i + j / 4096);
    originals.push_back(work / "originals" / ("IMG_" + std::to_string(i) + ".jpg"));
    fs::create_directories(originals.back().parent_path());
    std::ofstream(originals.back(), std::ios::binary) << bytes;
  }

  test::HarnessOptions options;
  options.prepare = [](const fs::path& data_dir) {
    std::ofstream(data_dir / "settings.json") << R"({"storage.originals":"copy"})";
  };
  test::Harness h(options);
  h.state().api.photos.slot_lookup = [&](const std::vector<uint32_t>& slots) {
    std::vector<photos::SlotResult> paths;
    for (uint32_t slot : slots) paths.emplace_back(originals.at(slot));
    return paths;
  };
  std::string body = R"({"items":[)";
  for (int i = 0; i < kOriginals; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "p_%024x", i);
    body += (i ? "," : "") + std::string(R"({"id":")") + id + R"(","slot":)" + std::to_string(i) + R"(,"size":)" +
            std::to_string(kOriginalBytes) + "}";
  }
  body += "]}";
  const fs::path library = h.data_dir() / "anh-goc";
  const fs::path cp_target = work / "cp-target";
  std::vector<std::string> cp = {"cp", "--reflink=never"};
  for (const auto& original : originals) cp.push_back(original.string());
  cp.push_back(cp_target.string());
  // Stored copies that are gone are copied again; records alone are not.
  auto clear = [&] {
    fs::remove_all(library);
    fs::remove_all(cp_target);
    fs::create_directories(cp_target);
    run_tool({"sync"});
  };
  std::printf("register by copy of %d originals of %zu bytes, %d rounds per run\n", kOriginals, kOriginalBytes,
              kCopyRounds);
  for (int run = 0; run < kRuns; ++run) {
  const Timing ours = measure(
      kCopyRounds,
      [&] {
        const auto result = h.request(test::HttpRequest{"POST", "/__desktop/photos/register", {}, body});
        if (result.status != 200 || result.body.find("\"none\"") != std::string::npos) {
          std::fprintf(stderr, "register answered %ld\n", result.status);
        }
      },
      clear);
  const Timing cp_only = measure(kCopyRounds, [&] { run_tool(cp); }, clear);
  const Timing cp_sync = measure(
      kCopyRounds,
      [&] {
        run_tool(cp);
        run_tool({"sync", "-f", cp_target.string()});
      },
      clear);
  report("register", ours, "cp --reflink=never; sync", cp_sync);
  report("register", ours, "cp --reflink=never", cp_only);
  }
  clear();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what.empty() || what == "relink") bench_relink();
  if (what.empty() || what == "register") bench_register();
  return 0;
}
