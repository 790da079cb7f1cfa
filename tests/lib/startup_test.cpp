/*
 * Exercises start-up: binding a loopback port by a plan with retries and fallbacks, sizing the
 * thread pool and read-ahead budget, making the launch token and the window's init script, and
 * clearing WebView2 variables. It also covers loading data files strictly, setting broken ones
 * aside, and describing a failed start in the menu's language. Pure helpers are checked through
 * tables of cases. The rest runs through test::Harness, whose HarnessOptions callback seeds the
 * data folder before start, or through prepare_startup with fakes of the shell, random source,
 * machine, clock and opener passed in Services. PortSquatter holds ports so that binding can be
 * made to fail.
 */
#include "lib/startup.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "base/set_aside.h"
#include "config/app_identity.h"
#include "desktop_api/machine_info.h"
#include "lib/env_cleanup.h"
#include "lib/main_window.h"
#include "lib/setup.h"
#include "lib/start_notices.h"
#include "lib/threads.h"
#include "pool/thread_pool.h"
#include "support/harness.h"
#include "web/asset_table.h"

namespace velumora::lib {
namespace {

using test::TempDir;

// The file's bytes, or `none` when it cannot be read.
std::string text_or(const std::filesystem::path& path, const std::string& none) {
  auto text = read_file(path);
  return text ? *text : none;
}

// Holds a loopback port the way another program would.
class PortSquatter {
 public:
  // Port 0 lets the kernel pick a free loopback port, which getsockname reads back into port_.
  // listen makes the port truly taken, so a later bind to it fails. Failures here are EXPECTs, so
  // the test goes on and reports them.
  explicit PortSquatter(uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~PortSquatter() { release(); }
  // Closes at most once: fd_ becomes -1, so the destructor does nothing after an early release.
  // Tests call this to free a port at a chosen moment.
  void release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// An absent shell.log reads as "", which the tests take to mean nothing was logged.
std::string read_log(const std::filesystem::path& dir) {
  auto text = read_file(dir / "shell.log");
  return text ? *text : std::string();
}

TEST(PortPlan, DefaultsToThePreferredPortThenItsNeighbours) {
  const PortPlan plan;
  // The default plan is 5 tries on the preferred port 300 ms apart, then three neighbouring ports,
  // then 0, which asks the system for any free port.
  EXPECT_EQ(plan.preferred, 47861);
  EXPECT_EQ(plan.preferred_attempts, 5);
  EXPECT_EQ(plan.retry_wait, std::chrono::milliseconds(300));
  EXPECT_EQ(plan.fallbacks, (std::vector<uint16_t>{47862, 47863, 47864, 0}));
}

TEST(BindByPlan, FallsBackAndLogsThePortInUse) {
  TempDir dir;
  PortSquatter preferred;
  PortSquatter first_fallback;
  // Both listed ports are held, so only the trailing 0 can bind. Five tries 10 ms apart keep the
  // test short.
  const PortPlan plan{preferred.port(), 5, std::chrono::milliseconds(10), {first_fallback.port(), 0}};
  auto bound = bind_by_plan(plan, dir.path(), true);
  ASSERT_TRUE(bound.ok());
  const uint16_t port = (*bound)->port();
  EXPECT_NE(port, preferred.port());
  EXPECT_NE(port, first_fallback.port());
  const std::string log = read_log(dir.path());
  const std::string expected = " cổng " + std::to_string(preferred.port()) + " bận, dùng cổng " +
                               std::to_string(port) + " (album cũ sẽ không thấy)\n";
  // Exactly one log line is written, naming the busy preferred port and the port finally taken.
  // The busy fallback gets no line of its own.
  EXPECT_TRUE(log.ends_with(expected)) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST(BindByPlan, TakesThePreferredPortWhenItFreesDuringTheWaits) {
  TempDir dir;
  PortSquatter preferred;
  const uint16_t port = preferred.port();
  // Freed a moment after the first attempt; the attempts go on for 30 s,
  // so even a late release falls within them.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    preferred.release();
  });
  const PortPlan plan{port, 60, std::chrono::milliseconds(500), {0}};
  auto bound = bind_by_plan(plan, dir.path(), true);
  releaser.join();
  ASSERT_TRUE(bound.ok());
  EXPECT_EQ((*bound)->port(), port);
  // Taking the preferred port after waiting logs nothing, unlike falling back to another port.
  EXPECT_EQ(read_log(dir.path()), "");
}

TEST(BindByPlan, FailsWithItsLogLineWhenNoPortIsFree) {
  TempDir dir;
  PortSquatter preferred;
  PortSquatter other;
  // Two tries 1 ms apart on the held preferred port, then the one held fallback, with no 0 at the
  // end, so every candidate fails.
  auto bound = bind_by_plan(PortPlan{preferred.port(), 2, std::chrono::milliseconds(1), {other.port()}}, dir.path(), true);
  ASSERT_FALSE(bound.ok());
  // The failure is kPort, with the loopback address as subject and no system detail.
  EXPECT_EQ(bound.error(), (platform::StartFailure{platform::StartFailure::Step::kPort, "127.0.0.1", ""}));
  EXPECT_TRUE(read_log(dir.path()).ends_with(" không mở được cổng nào\n"));
}

TEST(PoolWorkersDeathTest, APoolWhoseWorkersCannotStartEndsTheProgramWithStatus101) {
  // The threadsafe style runs the statement in a freshly started child, so the lowered
  // address-space limit never touches the test process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The first field of /proc/self/statm is the process's total size in pages. The limit becomes
  // that size plus 1 MiB, too little for 64 thread stacks, and call_or_die must turn the failed
  // spawn into exit status 101 with that text on stderr.
  EXPECT_EXIT(
      {
        // No room for another thread's stack: its creation fails.
        rlimit limit{};
        ::getrlimit(RLIMIT_AS, &limit);
        std::ifstream statm("/proc/self/statm");
        size_t pages = 0;
        statm >> pages;
        limit.rlim_cur = pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE)) + (1 << 20);
        ::setrlimit(RLIMIT_AS, &limit);
        lib::call_or_die([] { return pool::ThreadPool(64); });
      },
      testing::ExitedWithCode(101), "failed to spawn thread");
}

TEST(PoolSize, FollowsThePerformanceMode) {
  struct Case {
    Json mode;  // null: absent
    unsigned cpus;
    size_t workers;
  };
  // With no mode, the rows fit half the CPUs with a floor of 2: 16 gives 8, 7 gives 3, and 5 and 1
  // give 2. "balanced" gives a quarter with the same floor: 12 gives 3 and 11 gives 2. "light"
  // gives 2 at both 16 and 4. Only exact lowercase strings count, so "Light", 42 and "other" all
  // take the default.
  const Case cases[] = {
      {"light", 16, 2},   {"balanced", 16, 4}, {nullptr, 16, 8},   {"balanced", 12, 3}, {"light", 4, 2},
      {"balanced", 4, 2}, {nullptr, 4, 2},     {"Light", 16, 8},   {42, 16, 8},         {nullptr, 1, 2},
      {"other", 7, 3},    {"balanced", 11, 2}, {nullptr, 5, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode.dump() + " " + std::to_string(c.cpus));
    // A null Json stands for an absent mode and is passed as a null pointer.
    EXPECT_EQ(pool_size_for(c.mode.is_null() ? nullptr : &c.mode, c.cpus), c.workers);
  }
}

TEST(ReadAheadBudget, IsAnEighthOfMemoryWithinBounds) {
  struct Case {
    std::optional<uint64_t> memory;
    uint64_t budget;
  };
  // The budget is an eighth of memory, held between 64 MiB and 2 GiB, and 512 MiB when memory is
  // unknown or 0. For example, 8 GiB gives 1 GiB and 64 GiB hits the 2 GiB cap. 536870911 bytes
  // divides to just under 64 MiB and is raised to it. 16 GiB less 8 bytes gives 2 GiB less 1, so
  // the division rounds down.
  const Case cases[] = {
      {std::nullopt, 536870912},       {0, 536870912},
      {536870911, 67108864},           {536870912, 67108864},
      {uint64_t{8} << 30, uint64_t{1} << 30}, {uint64_t{16} << 30, uint64_t{2} << 30},
      {uint64_t{64} << 30, uint64_t{2} << 30}, {(uint64_t{16} << 30) - 8, (uint64_t{2} << 30) - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.memory.value_or(0));
    EXPECT_EQ(read_ahead_budget(c.memory), c.budget);
  }
}

TEST(LaunchToken, IsFortyEightLowerHexDigitsFromTheRandomSource) {
  test::FakeRandom random;
  auto token = make_launch_token(random);
  ASSERT_TRUE(token.ok());
  // The fake source gives the bytes 1, 2, 3 and on. Twenty-four of them become 48 lower-case hex
  // digits, two per byte with leading zeros, and a broken source makes the call an error.
  EXPECT_EQ(*token, "0102030405060708090a0b0c0d0e0f101112131415161718");
  random.broken = true;
  EXPECT_FALSE(make_launch_token(random).ok());
}

TEST(MainWindow, InitScriptDescribesEditionAndMachine) {
  const std::string kEdition = R"(window.__VELUMORA_DESKTOP__={"arch":"x86_64","platform":"macos","version":")" +
                               std::string(config::kVersion) + R"("};)";
  struct Case {
    std::optional<uint64_t> memory;
    unsigned cores;
    std::string script;
  };
  // memoryGb is the size in GiB to one decimal: 12884901888 bytes is exactly 12 GiB, and
  // 9000000000 bytes is about 8.38 GiB, shown as 8.4. Unknown or zero memory drops the field,
  // leaving only cores.
  const Case cases[] = {
      {uint64_t{8} << 30, 8,
       kEdition + R"(window.velumoraMachine={"cores":8,"memoryGb":8.0};)"},
      {12884901888, 4,
       kEdition + R"(window.velumoraMachine={"cores":4,"memoryGb":12.0};)"},
      {9000000000, 1,
       kEdition + R"(window.velumoraMachine={"cores":1,"memoryGb":8.4};)"},
      {std::nullopt, 2,
       kEdition + R"(window.velumoraMachine={"cores":2};)"},
      {0, 2,
       kEdition + R"(window.velumoraMachine={"cores":2};)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(desktop_init_script(c.cores, desktop_api::memory_gib(c.memory)), c.script);
  }
}

TEST(EnvironmentCleanup, RemovesWebview2VariablesOnly) {
  struct Case {
    std::string name;
    bool removed;
  };
  // A name is removed only if it begins with WEBVIEW2_ in any letter case, underscore included.
  // The bare prefix counts, but a name without the underscore or with the prefix further in does
  // not.
  const Case cases[] = {
      {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", true},
      {"webview2_user_data_folder", true},
      {"WebView2_x", true},
      {"WEBVIEW2_", true},
      {"WEBVIEW2", false},
      {"XWEBVIEW2_A", false},
      {"MY_WEBVIEW2_A", false},
      {"WEBVIEW3_A", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_webview2_variable(c.name), c.removed);
  }
  ::setenv("webview2_velumora_test", "1", 1);
  ::setenv("VELUMORA_WEBVIEW2_KEEP", "1", 1);
  // Works on the real process environment and answers the names it removed. A name holding
  // WEBVIEW2 in its middle stays set.
  const auto removed = remove_webview2_variables();
  EXPECT_NE(std::find(removed.begin(), removed.end(), "webview2_velumora_test"), removed.end());
  EXPECT_EQ(std::getenv("webview2_velumora_test"), nullptr);
  EXPECT_STREQ(std::getenv("VELUMORA_WEBVIEW2_KEEP"), "1");
  ::unsetenv("VELUMORA_WEBVIEW2_KEEP");
}

TEST(Startup, ReadsDataFilesStrictlyAndEmptiesTheExportArea) {
  struct Case {
    std::string settings;
    Json value;
  };
  // Only a JSON object is taken. An array, a string, broken text, text trailing after the object
  // and a leading byte-order mark each give an empty object.
  const Case cases[] = {
      {R"({"a":1})", Json{{"a", 1}}},
      {"[]", Json::object()},
      {R"("text")", Json::object()},
      {"{broken", Json::object()},
      {R"({"a":1} x)", Json::object()},
      {"\xEF\xBB\xBF{}", Json::object()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    // The callback writes into the data folder before start-up runs: here a settings file, plus
    // leftovers in export-tmp that include a subfolder.
    test::Harness h(test::HarnessOptions{[&](const std::filesystem::path& data) {
      std::ofstream(data / "settings.json") << c.settings;
      std::filesystem::create_directories(data / "export-tmp" / "old-job");
      std::ofstream(data / "export-tmp" / "abc.tmp") << "left over";
    }});
    EXPECT_EQ(h.state().api.settings.value, c.value);
    // Never rewritten by loading; a file that is not an object is set aside.
    const bool kept = !c.value.empty();
    EXPECT_EQ(text_or(h.data_dir() / (kept ? "settings.json" : "settings.json.bad"), "(none)"), c.settings);
    EXPECT_EQ(std::filesystem::exists(h.data_dir() / "settings.json"), kept);
    // export-tmp survives as an empty folder: the leftover file and the subfolder are both gone,
    // and no export job is registered.
    EXPECT_TRUE(std::filesystem::is_directory(h.data_dir() / "export-tmp"));
    EXPECT_TRUE(std::filesystem::is_empty(h.data_dir() / "export-tmp"));
    EXPECT_TRUE(h.state().api.exports.jobs.empty());
  }
}

// Every data file that was read but could not be parsed is set aside under
// a name of its own, never over an earlier copy, before anything can write
// over it, and start-up goes on with an empty record; shell.log names the
// file and its new name. A file that parses stays untouched.
TEST(Startup, SetsAsideEveryUnparsableDataFile) {
  struct Case {
    std::string file;
    std::string text;
    bool parsable;
  };
  const std::string bom = "\xEF\xBB\xBF";
  const std::string app = R"([{"id":"a_0000000000000001","name":"A","path":"/a.desktop"}])";
  // Beyond syntax, contents need the right shape: folder values must be strings, a photo app entry
  // needs its path, and settings must be an object. An empty or BOM-prefixed file fails like
  // broken text.
  const Case cases[] = {
      {"settings.json", R"({"general.language":"en"})", true},
      {"settings.json", R"({"general.language":"en")", false},
      {"settings.json", "[]", false},
      {"settings.json", "", false},
      {"folders.json", R"({"aaaaaaaaaaaaaaaaaaaaaaaa":"/p"})", true},
      {"folders.json", R"({"aaaaaaaaaaaaaaaaaaaaaaaa":"/p")", false},  // a closing brace lost
      {"folders.json", R"({"aaaaaaaaaaaaaaaaaaaaaaaa":5})", false},
      {"photo-apps.json", app, true},
      {"photo-apps.json", bom + app, false},
      {"photo-apps.json", R"([{"id":"i","name":"n"}])", false},
      {"photos.json", "{}", true},
      {"photos.json", "{", false},
      {"photos.json", bom + "{}", false},
  };
  // Each case runs twice, on a clean folder and with a file already at the first copy's name. In
  // the second run that file must be kept and the new copy numbered .2.
  for (const bool earlier_copy : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.file + " " + c.text + (earlier_copy ? " (an earlier copy there)" : ""));
      // replace_extension turns "settings.json" into "settings.json.bad", and appending ".2" gives
      // the second name.
      const std::filesystem::path first = std::filesystem::path(c.file).replace_extension("json.bad");
      const std::filesystem::path second = std::filesystem::path(first) += ".2";
      test::Harness h(test::HarnessOptions{[&](const std::filesystem::path& data) {
        std::ofstream(data / c.file, std::ios::binary) << c.text;
        if (earlier_copy) std::ofstream(data / first) << "an earlier copy";
      }});
      const std::filesystem::path data = h.data_dir();
      const std::string log = text_or(data / "shell.log", "");
      if (c.parsable) {
        EXPECT_EQ(text_or(data / c.file, "(none)"), c.text);
        EXPECT_EQ(text_or(data / first, "(none)"), earlier_copy ? "an earlier copy" : "(none)");
        EXPECT_FALSE(std::filesystem::exists(data / second));
        // A file that parses is not named in the log at all.
        EXPECT_EQ(log.find(c.file), std::string::npos) << log;
        continue;
      }
      // Nothing remains at the broken file's own name, and its bytes are found unchanged at the
      // copy's name.
      EXPECT_FALSE(std::filesystem::exists(data / c.file));
      const std::filesystem::path copy = earlier_copy ? second : first;
      EXPECT_EQ(text_or(data / copy, "(none)"), c.text);
      if (earlier_copy) EXPECT_EQ(text_or(data / first, "(none)"), "an earlier copy");
      EXPECT_NE(log.find("không đọc được " + (data / c.file).string() + ", đã cất nó sang " + (data / copy).string()),
                std::string::npos)
          << log;
      // Each case writes only one data file, so all four records must be empty whichever one
      // broke.
      const auto& api = h.state().api;
      EXPECT_TRUE(api.settings.value.empty());
      EXPECT_TRUE(api.folders.folders.empty());
      EXPECT_TRUE(api.photos.apps.entries.empty());
      EXPECT_TRUE(api.photos.index.records.empty());
    }
  }
}

// A file that breaks at every start keeps its first copy and the latest
// numbered ones, never more; names that only look numbered are not copies.
TEST(Startup, KeepsTheFirstAndTheLatestSetAsideCopies) {
  const std::filesystem::path first = "settings.json.bad";
  const auto numbered = [&](int n) { return std::filesystem::path(first) += "." + std::to_string(n); };
  // A leading zero, the number 1, a non-number and a further suffix do not count as copy numbers,
  // and these files must stay untouched.
  const std::vector<std::string> strangers = {"settings.json.bad.02", "settings.json.bad.1", "settings.json.bad.x",
                                              "settings.json.bad.3.bak"};
  // With k = kKeptNumberedCopies, numbered copies .2 through .k+1 already exist, k of them. The
  // new copy takes .k+2 and the oldest, .2, is removed, leaving the first copy and k numbered
  // ones.
  const int highest = static_cast<int>(kKeptNumberedCopies) + 1;
  test::Harness h(test::HarnessOptions{[&](const std::filesystem::path& data) {
    std::ofstream(data / "settings.json") << "{broken";
    std::ofstream(data / first) << "the first";
    for (int n = 2; n <= highest; ++n) std::ofstream(data / numbered(n)) << "copy " << n;
    for (const auto& name : strangers) std::ofstream(data / name) << name;
  }});
  const std::filesystem::path data = h.data_dir();
  EXPECT_EQ(text_or(data / first, "(none)"), "the first");
  EXPECT_EQ(text_or(data / numbered(highest + 1), "(none)"), "{broken");
  EXPECT_FALSE(std::filesystem::exists(data / numbered(2)));
  for (int n = 3; n <= highest; ++n) EXPECT_EQ(text_or(data / numbered(n), "(none)"), "copy " + std::to_string(n));
  for (const auto& name : strangers) EXPECT_EQ(text_or(data / name, "(none)"), name);
}

// Whatever stands at the first copy's name, a dangling link included, is
// left alone: the copy takes the next number.
TEST(Startup, ADanglingLinkAtTheFirstCopysNameIsLeftAlone) {
  test::Harness h(test::HarnessOptions{[&](const std::filesystem::path& data) {
    std::ofstream(data / "folders.json") << "{broken";
    std::filesystem::create_symlink(data / "nowhere", data / "folders.json.bad");
  }});
  const std::filesystem::path data = h.data_dir();
  // std::filesystem::exists follows links and would call this dangling link absent, yet the copy
  // still goes to .2, and neither the link nor its target is touched.
  EXPECT_TRUE(std::filesystem::is_symlink(data / "folders.json.bad"));
  EXPECT_FALSE(std::filesystem::exists(data / "nowhere"));
  EXPECT_EQ(text_or(data / "folders.json.bad.2", "(none)"), "{broken");
}

// The loss the setting aside prevents: one brace missing from folders.json
// used to cost every registration at the next folder pick.
TEST(Startup, ABrokenFolderListSurvivesTheNextPick) {
  const std::string broken = R"({"aaaaaaaaaaaaaaaaaaaaaaaa":"/photos/2023","bbbbbbbbbbbbbbbbbbbbbbbb":"/photos/2024")";
  test::Harness h(test::HarnessOptions{[&](const std::filesystem::path& data) {
    std::ofstream(data / "folders.json") << broken;
  }});
  TempDir picked;
  // The fake picker is primed with this folder's path followed by a newline.
  h.pickers().answer_folder(picked.path().string() + "\n");
  ASSERT_EQ(h.request(test::HttpRequest{"POST", "/__desktop/folders/pick", {}, ""}).status, 200);
  const auto saved = parse_json(text_or(h.data_dir() / "folders.json", ""));
  ASSERT_TRUE(saved);
  // The saved list holds only the picked folder, so it was written from an empty record, while the
  // broken text survives unchanged in folders.json.bad.
  EXPECT_EQ(saved->size(), 1u);
  EXPECT_EQ(text_or(h.data_dir() / "folders.json.bad", "(none)"), broken);
}

TEST(Startup, FillsTheSharedStateAndRegistersIt) {
  test::Harness h;
  const AppState& state = h.state();
  // The client tag joins desktop, the version and the platform with slashes. The API base and
  // manifest URL are pinned by prefix, suffix and length rather than in full.
  EXPECT_EQ(state.client_tag, "desktop/" + std::string(config::kVersion) + "/macos");
  EXPECT_EQ(state.api_base.size(), 20u);
  EXPECT_TRUE(state.api_base.starts_with("https://"));
  EXPECT_EQ(state.api_origin, state.api_base);
  EXPECT_EQ(state.start_location, "/album");
  EXPECT_EQ(state.api.port, h.port());
  EXPECT_EQ(state.api.update->manifest_url.size(), 49u);
  EXPECT_TRUE(state.api.update->manifest_url.ends_with("/ban-cai/velumora-latest.json"));
  EXPECT_FALSE(state.api.update->key.has_value());
  EXPECT_EQ(state.api.install.identifier, "com.velumora.desktop");
  EXPECT_EQ(state.api.install.data_dir, h.data_dir());
  EXPECT_EQ(state.api.folders.file, h.data_dir() / "folders.json");
  EXPECT_EQ(state.api.part_files.file, h.data_dir() / "folder-parts.json");
  EXPECT_EQ(state.api.exports.tmp_dir, h.data_dir() / "export-tmp");
  EXPECT_EQ(state.api.exports.stale_age, 3600u);
  // The app hands back the very same state object, which shows that start-up registered it.
  EXPECT_EQ(h.app().try_app_state().get(), &state);
}

TEST(Startup, FailsWithoutRandomBytesAndFreesThePort) {
  TempDir home;
  test::FakeShell shell(home / "data", home / "config");
  test::FakeRandom random;
  random.broken = true;
  test::FakeMachine machine;
  test::FakeClock clock;
  test::RecordingOpener opener;
  auto app = std::make_shared<App>(Services{&shell, &random, &machine, &clock, &opener}, generate_context(web::embedded_assets()));
  // The probe finds a free port and frees it, so the plan can name a known port that is checked
  // again afterwards.
  PortSquatter probe;
  const uint16_t port = probe.port();
  probe.release();
  SetupOptions options;
  // One try, no wait and no fallbacks.
  options.ports = PortPlan{port, 1, {}, {}};
  auto started = prepare_startup(false, desktop_api::RunMode::kApp, app, options);
  ASSERT_FALSE(started.ok());
  EXPECT_EQ(started.error(), (platform::StartFailure{platform::StartFailure::Step::kRandom, "", "no entropy"}));
  // Nothing is registered when start-up fails, and the check on the shell's windows below shows
  // that no window was opened.
  EXPECT_EQ(app->try_app_state(), nullptr);
  PortSquatter again(port);  // binds: the server was closed
  EXPECT_EQ(again.port(), port);
  EXPECT_TRUE(shell.windows().empty());
}

// Start-up as far as prepare_startup goes, on fakes of the seams.
struct FakeStart {
  TempDir home;
  test::FakeShell shell{home / "data", home / "config"};
  test::FakeRandom random;
  test::FakeMachine machine;
  test::FakeClock clock;
  test::RecordingOpener opener;

  // The failure of a start that must fail; none when it started.
  std::optional<platform::StartFailure> failure() {
    // Each call builds its own App over the fakes, after the test has broken one of them.
    auto app = std::make_shared<App>(Services{&shell, &random, &machine, &clock, &opener},
                                     generate_context(web::embedded_assets()));
    SetupOptions options;
    // Port 0 takes any free port, so only the broken fake can stop the start.
    options.ports = PortPlan{0, 1, {}, {}};
    auto started = prepare_startup(false, desktop_api::RunMode::kApp, app, options);
    // A start that succeeds fails the test here and yields no failure, which the caller's ASSERT
    // then reports as "it started".
    EXPECT_FALSE(started.ok());
    if (started) return std::nullopt;
    return started.error();
  }
};

// A failed start says, in the menu's language, what failed and on which
// file, socket or port, then the system's words unchanged. The Vietnamese
// texts of a busy port and of missing random bytes are the program's own
// and stay word for word.
TEST(Startup, SaysWhatFailedInTheMenusLanguage) {
  using Step = platform::StartFailure::Step;
  struct Case {
    std::string what;
    std::function<std::optional<platform::StartFailure>()> failure;
    std::string english;
    std::string vietnamese;
  };
  // Builds a failure directly, for the lock file, socket, menu and window steps that these fakes
  // do not provoke.
  const auto made = [](Step step, std::string subject, std::string detail) {
    return [=] { return std::optional(platform::StartFailure{step, subject, detail}); };
  };
  const Case cases[] = {
      {"no port",
       []() -> std::optional<platform::StartFailure> {
         TempDir dir;
         PortSquatter preferred;
         auto bound = bind_by_plan(PortPlan{preferred.port(), 1, std::chrono::milliseconds(1), {}}, dir.path(), true);
         if (bound) return std::nullopt;
         return bound.error();
       },
       "Velumora could not open a local network port (127.0.0.1).",
       "Velumora không mở được cổng mạng nội bộ (127.0.0.1)."},
      {"no random bytes",
       [] {
         FakeStart start;
         start.random.broken = true;
         return start.failure();
       },
       "Velumora could not generate its secret code: no entropy", "không sinh được mã bí mật: no entropy"},
      {"no data folder",
       [] {
         FakeStart start;
         start.shell.data_dir_failure = fail("no_home", "the home folder is unknown");
         return start.failure();
       },
       "Velumora cannot tell where its data folder is: the home folder is unknown",
       "Velumora không xác định được thư mục dữ liệu: the home folder is unknown"},
      {"the lock file cannot be opened", made(Step::kLockOpen, "/d/instance.lock", "Permission denied"),
       "Velumora could not open its lock file /d/instance.lock: Permission denied",
       "Velumora không mở được tệp khoá /d/instance.lock: Permission denied"},
      {"something else stands at the lock file's name", made(Step::kLockNotAFile, "/d/instance.lock", ""),
       "Velumora's lock file /d/instance.lock is not a regular file",
       "Tệp khoá /d/instance.lock của Velumora không phải là một tệp thường"},
      {"the lock file cannot be locked", made(Step::kLock, "/d/instance.lock", "No locks available"),
       "Velumora could not lock its lock file /d/instance.lock: No locks available",
       "Velumora không khoá được tệp khoá /d/instance.lock: No locks available"},
      {"no socket", made(Step::kListen, "/d/instance.sock", "Address already in use"),
       "Velumora could not open the socket /d/instance.sock for later launches: Address already in use",
       "Velumora không mở được ổ cắm /d/instance.sock để nhận các lần mở sau: Address already in use"},
      {"no answer", made(Step::kNoAnswer, "/d/instance.sock", "Connection refused"),
       "Velumora is already running for this data folder but does not answer on the socket /d/instance.sock: "
       "Connection refused",
       "Velumora đang chạy với thư mục dữ liệu này nhưng không trả lời qua ổ cắm /d/instance.sock: Connection "
       "refused"},
      {"no confirmation", made(Step::kNoAnswer, "/d/instance.sock", ""),
       "Velumora is already running for this data folder but does not answer on the socket /d/instance.sock",
       "Velumora đang chạy với thư mục dữ liệu này nhưng không trả lời qua ổ cắm /d/instance.sock"},
      {"a listener of another user", made(Step::kForeignListener, "@velumora-0123", ""),
       "The socket @velumora-0123, where the running Velumora should answer, belongs to another user",
       "Ổ cắm @velumora-0123, nơi bản Velumora đang chạy lẽ ra trả lời, thuộc về người dùng khác"},
      {"no menu", made(Step::kMenu, "", "the home folder is unknown"),
       "Velumora could not open: its menu could not be built: the home folder is unknown",
       "không mở được Velumora: không dựng được trình đơn: the home folder is unknown"},
      {"no window", made(Step::kWindow, "", "a window with this label exists"),
       "Velumora could not open its window: a window with this label exists",
       "Velumora không mở được cửa sổ: a window with this label exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto started = c.failure();
    ASSERT_TRUE(started.has_value()) << "it started";
    const platform::StartFailure& failure = *started;
    EXPECT_EQ(start_notices_for("en").describe(failure), c.english);
    // Without a language the Vietnamese text is chosen.
    EXPECT_EQ(start_notices_for(std::nullopt).describe(failure), c.vietnamese);
    // Only exactly "en" is English, as for the menu.
    for (const char* other : {"vi", "EN", "en-US"}) EXPECT_EQ(start_notices_for(other).describe(failure), c.vietnamese);
  }
}

// The words around a failed start and a second launch, in both languages.
TEST(Startup, NoticesAreInTheMenusLanguage) {
  struct Case {
    std::optional<std::string> language;
    std::string title;
    std::string close;
    std::string windowed;
    std::string headless;
  };
  // Only exactly "en" selects English; "english" and no language both get the Vietnamese words.
  const Case cases[] = {
      {"en", "Velumora could not start", "Close",
       "Velumora is already running for this data folder; its window was asked to show itself.",
       "Velumora is already running for this data folder."},
      {std::nullopt, "Velumora không khởi động được", "Đóng",
       "Velumora đang chạy với thư mục dữ liệu này; cửa sổ của nó đã được yêu cầu hiện lên.",
       "Velumora đang chạy với thư mục dữ liệu này."},
      {"english", "Velumora không khởi động được", "Đóng",
       "Velumora đang chạy với thư mục dữ liệu này; cửa sổ của nó đã được yêu cầu hiện lên.",
       "Velumora đang chạy với thư mục dữ liệu này."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language.value_or("(none)"));
    const platform::StartNotices notices = start_notices_for(c.language);
    EXPECT_EQ(notices.failure_title, c.title);
    EXPECT_EQ(notices.close_label, c.close);
    EXPECT_EQ(notices.already_running, c.windowed);
    EXPECT_EQ(notices.already_running_headless, c.headless);
  }
}

}  // namespace
}  // namespace velumora::lib
