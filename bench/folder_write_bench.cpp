// Deep folders through the folder routes, beside the ordinary tools doing
// the same job on the same tree, in one run:
//   mkdir   folders/mkdir of 1,900 levels below 1,000 that exist (one
//           component "d" each), against `mkdir -p` of the same path;
//   write   folders/write of a 1-byte file 1,000 levels below 500 that
//           exist, against `install -D` of a 1-byte file to the same path;
//           then the same in the folder itself, which shows the cost of
//           the writer's flush and rename (install does not flush).
// Every request goes through the loopback server of the tests' harness;
// the new levels are removed between rounds, outside the timing. Not a
// test: it prints the median, the fastest and the slowest of the rounds,
// and the ratio of the medians (ours / peer). Arguments: "mkdir", "write"
// or nothing for both, then the rounds (5 by default).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/process.h"
#include "bench_stats.h"
#include "support/harness.h"
#include "support/temp_dir.h"

namespace {

using namespace velumora;
namespace fs = std::filesystem;

constexpr int kRuns = 3;

void run_tool(const std::vector<std::string>& argv) {
  ProcessOptions options;
  options.null_stdout = true;
  auto status = run_process(argv, options);
  if (!status || *status != 0) std::fprintf(stderr, "%s failed\n", argv[0].c_str());
}

// `levels` components "d" joined by "/".
std::string deep_rel(int levels) {
  std::string rel;
  for (int i = 0; i < levels; ++i) rel += i == 0 ? "d" : "/d";
  return rel;
}

void report(const char* what, const bench::Spread& ours, const char* peer_name, const bench::Spread& peer) {
  std::printf("%-6s ours %9.1f ms (%.1f..%.1f)   %-12s %9.1f ms (%.1f..%.1f)   ratio %.2f\n", what,
              ours.median * 1e3, ours.low * 1e3, ours.high * 1e3, peer_name, peer.median * 1e3, peer.low * 1e3,
              peer.high * 1e3, ours.median / peer.median);
}

// A harness with one registered user folder holding `existing` levels.
class DeepFolder {
 public:
  explicit DeepFolder(int existing) : existing_(existing) {
    h_.pickers().answer_folder(user_.path().string() + "\n");
    const auto picked = h_.request(test::HttpRequest{"POST", "/__desktop/folders/pick", {}, std::string()});
    const auto reply = parse_json(picked.body);
    id_ = reply ? reply->value("id", std::string()) : std::string();
    if (existing > 0) run_tool({"mkdir", "-p", (user_ / deep_rel(existing)).string()});
  }
  ~DeepFolder() {
    // Deeper than PATH_MAX: the temporary folder's own removal could not.
    run_tool({"rm", "-rf", (user_ / "d").string()});
  }

  // Removes every level below the existing ones.
  void trim() {
    if (existing_ > 0) run_tool({"rm", "-rf", (user_ / deep_rel(existing_ + 1)).string()});
  }

  long post(const std::string& route, const std::string& rel, const std::string& extra, std::string body) {
    const auto result =
        h_.request(test::HttpRequest{"POST", "/__desktop/" + route + "?id=" + id_ + "&rel=" + rel + extra, {}, body});
    if (result.status != 200) std::fprintf(stderr, "%s answered %ld %s\n", route.c_str(), result.status, result.body.c_str());
    return result.status;
  }

  fs::path path(const std::string& rel) const { return user_ / rel; }

 private:
  test::Harness h_;
  test::TempDir user_;
  std::string id_;
  int existing_;
};

void bench_mkdir(int rounds) {
  constexpr int kExisting = 1000;
  constexpr int kMissing = 1900;
  DeepFolder folder(kExisting);
  const std::string rel = deep_rel(kExisting + kMissing);
  std::printf("mkdir of %d levels below %d, %d rounds per run\n", kMissing, kExisting, rounds);
  for (int run = 0; run < kRuns; ++run) {
    std::vector<double> ours, peer;
    for (int i = 0; i < rounds; ++i) {
      folder.trim();
      auto start = bench::Clock::now();
      folder.post("folders/mkdir", rel, "", "");
      ours.push_back(bench::seconds_since(start));
      folder.trim();
      start = bench::Clock::now();
      run_tool({"mkdir", "-p", folder.path(rel).string()});
      peer.push_back(bench::seconds_since(start));
    }
    report("mkdir", bench::spread_of(ours), "mkdir -p", bench::spread_of(peer));
  }
}

// A 1-byte file `missing` levels below `existing`; with no level at all
// it is written in the folder itself, which shows what the flush and the
// rename cost whatever the depth.
void bench_write(int rounds, int existing, int missing) {
  DeepFolder folder(existing);
  const std::string rel = (existing + missing > 0 ? deep_rel(existing + missing) + "/" : "") + "f";
  test::TempDir source;
  std::ofstream(source / "f") << "x";
  std::printf("write of a file %d levels below %d, %d rounds per run\n", missing, existing, rounds);
  for (int run = 0; run < kRuns; ++run) {
    std::vector<double> ours, peer;
    for (int i = 0; i < rounds; ++i) {
      folder.trim();
      std::filesystem::remove(folder.path(rel));
      auto start = bench::Clock::now();
      folder.post("folders/write", rel, "&off=0&last=1", "x");
      ours.push_back(bench::seconds_since(start));
      folder.trim();
      std::filesystem::remove(folder.path(rel));
      start = bench::Clock::now();
      run_tool({"install", "-D", (source / "f").string(), folder.path(rel).string()});
      peer.push_back(bench::seconds_since(start));
    }
    report("write", bench::spread_of(ours), "install -D", bench::spread_of(peer));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  if (what.empty() || what == "mkdir") bench_mkdir(rounds);
  if (what.empty() || what == "write") {
    bench_write(rounds, 500, 1000);
    bench_write(rounds, 0, 0);
  }
  return 0;
}
