// The built program killed (SIGKILL) at random moments while it saves its
// data files (settings, folders, photos and the open-with list), then started again: every change it acknowledged is still
// there, and each file holds either its previous or its new content, never
// nothing or a part. The moments come from a seeded generator, so a failure
// repeats with the seed in its message. They are counted from the saves
// themselves (after a number of acknowledged saves, plus a delay shorter
// than a save), so that the kills fall among the saves however fast or
// busy the machine is.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "support/http_client.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace velumora::test {
namespace {

const std::filesystem::path kProgram = VELUMORA_PROGRAM_PATH;
constexpr int kTrials = 100;
constexpr uint32_t kSeed = 20261216;
// Each run is killed after 0 to kMostSavesBeforeKill acknowledged saves,
// then up to kMostKillDelay later: a save takes about that long on an idle
// machine, longer on a busy one.
constexpr uint32_t kMostSavesBeforeKill = 3;
constexpr std::chrono::microseconds kMostKillDelay{5000};

// The saves of one run, as the client makes them: the killer waits on them.
class SaveProgress {
 public:
  void sending() {
    std::lock_guard lock(mutex_);
    in_flight_ = true;
  }
  void acknowledged() {
    {
      std::lock_guard lock(mutex_);
      in_flight_ = false;
      ++acknowledged_;
    }
    changed_.notify_all();
  }
  // True once `count` saves were acknowledged, false when `give_up` passed.
  bool wait_for(uint32_t count, std::chrono::seconds give_up) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, give_up, [&] { return acknowledged_ >= count; });
  }
  uint32_t acknowledged_count() {
    std::lock_guard lock(mutex_);
    return acknowledged_;
  }
  bool in_flight() {
    std::lock_guard lock(mutex_);
    return in_flight_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t acknowledged_ = 0;
  bool in_flight_ = false;
};

// The answer, or status 0 unless it arrived whole: a change counts as
// acknowledged only then.
HttpResult post(const Launch& launch, const std::string& target, const std::string& body) {
  HttpResult result = http_request(launch.port, HttpRequest{"POST", "/__desktop/" + target,
                                                            {"Cookie: vmd_" + std::to_string(launch.port) + "=" +
                                                             launch.token},
                                                            body});
  if (!result.error.empty()) result.status = 0;
  return result;
}

// What the program acknowledged, and the one change that was in flight when
// it was killed (which may or may not have reached the disk).
struct Expected {
  std::optional<Json> settings;                // the last settings object acknowledged
  std::optional<Json> settings_in_flight;
  std::map<std::string, std::string> folders;  // id -> path
  std::optional<std::string> folder_forget_in_flight;
  bool folder_pick_in_flight = false;
  std::set<std::string> photos;
  std::optional<std::string> photo_in_flight;  // an upload or a forget
  std::set<std::string> apps;                  // the open-with list's ids
  std::optional<std::string> app_remove_in_flight;
  bool app_add_in_flight = false;
};

// The file's JSON, failing the test when it exists but is not whole.
std::optional<Json> read_whole(const std::filesystem::path& file, const std::string& trace) {
  if (!std::filesystem::exists(file)) return std::nullopt;
  const auto text = read_file(file);
  EXPECT_TRUE(text.ok()) << trace;
  if (!text.ok()) return std::nullopt;
  EXPECT_FALSE(text->empty()) << trace << ": " << file << " is empty";
  auto value = parse_json(*text);
  EXPECT_TRUE(value && value->is_object()) << trace << ": " << file << " is not whole: " << *text;
  return value;
}

void check_files(const std::filesystem::path& data, const Expected& expected, const std::string& trace) {
  // Until a change is acknowledged the file may not exist yet, even with
  // one in flight; once there, it holds the last acknowledged change or
  // the one in flight.
  const auto settings = read_whole(data / "settings.json", trace);
  if (expected.settings) {
    ASSERT_TRUE(settings.has_value()) << trace << ": settings.json is gone";
  }
  if (settings) {
    EXPECT_TRUE(settings == expected.settings || (expected.settings_in_flight && settings == expected.settings_in_flight))
        << trace << ": settings.json holds " << json_text(*settings);
  }

  const auto folders = read_whole(data / "folders.json", trace);
  if (!expected.folders.empty()) {
    ASSERT_TRUE(folders.has_value()) << trace << ": folders.json is gone";
  }
  if (folders) {
    size_t unexpected = 0;
    for (const auto& [id, path] : folders->items()) {
      if (!expected.folders.contains(id)) ++unexpected;
    }
    EXPECT_LE(unexpected, expected.folder_pick_in_flight ? 1u : 0u) << trace << ": " << json_text(*folders);
    for (const auto& [id, path] : expected.folders) {
      if (expected.folder_forget_in_flight == id) continue;
      EXPECT_TRUE(folders->contains(id) && (*folders)[id] == path) << trace << ": lost folder " << id;
    }
  }

  const auto photos = read_whole(data / "photos.json", trace);
  if (!expected.photos.empty()) {
    ASSERT_TRUE(photos.has_value()) << trace << ": photos.json is gone";
  }
  if (photos) {
    for (const auto& [id, record] : photos->items()) {
      EXPECT_TRUE(expected.photos.contains(id) || expected.photo_in_flight == id)
          << trace << ": photos.json holds " << id << " that was forgotten or never added";
    }
    for (const auto& id : expected.photos) {
      if (expected.photo_in_flight == id) continue;
      EXPECT_TRUE(photos->contains(id)) << trace << ": lost photo " << id;
    }
  }

  const auto apps_text = read_file(data / "photo-apps.json");
  if (!expected.apps.empty()) {
    ASSERT_TRUE(apps_text.ok()) << trace << ": photo-apps.json is gone";
  }
  if (apps_text.ok()) {
    const auto apps = parse_json(*apps_text);
    ASSERT_TRUE(apps && apps->is_array()) << trace << ": photo-apps.json is not whole: " << *apps_text;
    std::set<std::string> listed;
    for (const auto& entry : *apps) {
      if (entry.is_object()) listed.insert(entry.value("id", ""));
    }
    size_t unexpected = 0;
    for (const auto& id : listed) {
      if (!expected.apps.contains(id)) ++unexpected;
    }
    EXPECT_LE(unexpected, expected.app_add_in_flight ? 1u : 0u) << trace << ": " << *apps_text;
    for (const auto& id : expected.apps) {
      if (expected.app_remove_in_flight == id) continue;
      EXPECT_TRUE(listed.contains(id)) << trace << ": lost app " << id;
    }
  }
}

std::string photo_id(uint32_t n) {
  char text[32];
  std::snprintf(text, sizeof text, "p_%024x", n);
  return text;
}

// One run of saves, one after another, until the program stops answering.
// Updates `expected` as each is acknowledged, and tells `progress`.
void save_until_killed(const Launch& launch, Expected& expected, std::mt19937& rng, uint32_t& counter,
                       SaveProgress& progress) {
  for (;;) {
    const uint32_t n = ++counter;
    progress.sending();
    switch (rng() % 6) {
      case 0:
      case 1: {
        const Json value = {{"n", n}, {"language", n % 2 ? "vi" : "en"}, {"pad", std::string(n % 300, 'x')}};
        expected.settings_in_flight = value;
        const auto reply = post(launch, "settings", json_text(value));
        if (reply.status != 200) return;
        expected.settings = value;
        expected.settings_in_flight.reset();
        break;
      }
      case 2: {
        if (!expected.folders.empty() && rng() % 3 == 0) {
          const std::string id = expected.folders.begin()->first;
          expected.folder_forget_in_flight = id;
          if (post(launch, "folders/forget?id=" + id, "").status != 200) return;
          expected.folders.erase(id);
          expected.folder_forget_in_flight.reset();
          break;
        }
        expected.folder_pick_in_flight = true;
        const auto reply = post(launch, "folders/pick", "{}");
        if (reply.status != 200) return;
        const auto picked = parse_json(reply.body);
        if (!picked || !picked->is_object() || !picked->contains("id")) {
          ADD_FAILURE() << "folders/pick answered " << reply.body;
          return;
        }
        expected.folders[picked->value("id", "")] = picked->value("path", "");
        expected.folder_pick_in_flight = false;
        break;
      }
      case 3: {
        // Few enough that adding never pushes the oldest off the list.
        if (expected.apps.size() >= 4 || (!expected.apps.empty() && rng() % 3 == 0)) {
          const std::string id = *expected.apps.begin();
          expected.app_remove_in_flight = id;
          if (post(launch, "photos/apps/remove", Json{{"appId", id}}.dump()).status != 200) return;
          expected.apps.erase(id);
          expected.app_remove_in_flight.reset();
          break;
        }
        expected.app_add_in_flight = true;
        const auto reply = post(launch, "photos/apps/add", "{}");
        if (reply.status != 200) return;
        const auto added = parse_json(reply.body);
        if (!added || !added->is_object() || !added->contains("app") || !(*added)["app"].is_object()) {
          ADD_FAILURE() << "photos/apps/add answered " << reply.body;
          return;
        }
        expected.apps.insert((*added)["app"].value("id", ""));
        expected.app_add_in_flight = false;
        break;
      }
      default: {
        if (!expected.photos.empty() && rng() % 3 == 0) {
          const std::string id = *expected.photos.begin();
          expected.photo_in_flight = id;
          if (post(launch, "photos/forget", Json{{"ids", {id}}}.dump()).status != 200) return;
          expected.photos.erase(id);
          expected.photo_in_flight.reset();
          break;
        }
        const std::string id = photo_id(n);
        expected.photo_in_flight = id;
        const auto reply = post(launch, "photos/put?id=" + id + "&ext=jpg&name=p" + std::to_string(n) + ".jpg&last=1",
                                "photo " + std::to_string(n));
        if (reply.status != 200) return;
        expected.photos.insert(id);
        expected.photo_in_flight.reset();
        break;
      }
    }
    progress.acknowledged();
  }
}

TEST(CrashSafety, KilledWhileSavingKeepsEveryAcknowledgedChange) {
  TempDir home;
  const auto data = home / ".local/share/com.velumora.desktop";
  // The pickers at their seam: a zenity that picks a new folder, or a new
  // desktop entry, each time.
  const auto bin = home / "bin";
  const auto picked = home / "picked";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(picked);
  {
    std::ofstream script(bin / "zenity");
    script << "#!/bin/sh\n"
           << "case \"$*\" in *--directory*) exec mktemp -d '" << picked.string() << "/f.XXXXXX';; esac\n"
           << "f=$(mktemp '" << picked.string() << "/app.XXXXXX') && mv \"$f\" \"$f.desktop\" &&\n"
           << "printf '[Desktop Entry]\\nType=Application\\nName=App\\nExec=true\\n' > \"$f.desktop\" &&\n"
           << "echo \"$f.desktop\"\n";
  }
  std::filesystem::permissions(bin / "zenity", std::filesystem::perms::owner_all);
  const std::map<std::string, std::string> env = {{"PATH", bin.string() + ":/usr/bin:/bin"}, {"DISPLAY", ":97"}};

  std::mt19937 rng(kSeed);
  Expected expected;
  uint32_t counter = 0;
  uint32_t acknowledged = 0;
  int killed_in_flight = 0;  // kills that came while a save was on its way
  const auto started = std::chrono::steady_clock::now();
  for (int trial = 0; trial < kTrials; ++trial) {
    const std::string trace = "seed " + std::to_string(kSeed) + ", trial " + std::to_string(trial);
    Program program(kProgram, home.path(), env);
    const Launch launch = parse_address(program.first_line());
    ASSERT_NE(launch.port, 0) << trace << ": " << program.error_output();

    // Each trial starts from what the last one left: nothing was pending.
    expected.settings_in_flight.reset();
    expected.folder_forget_in_flight.reset();
    expected.folder_pick_in_flight = false;
    expected.photo_in_flight.reset();
    expected.app_remove_in_flight.reset();
    expected.app_add_in_flight = false;
    // What the restarted program serves is what the files hold.
    if (expected.settings) {
      const auto settings = http_request(launch.port, HttpRequest{"GET", "/__desktop/settings",
                                                                  {"Cookie: vmd_" + std::to_string(launch.port) + "=" +
                                                                   launch.token},
                                                                  std::nullopt});
      EXPECT_EQ(parse_json(settings.body), expected.settings) << trace << ": " << settings.body;
    }

    std::mt19937 client_rng(rng());
    SaveProgress progress;
    std::thread client([&] { save_until_killed(launch, expected, client_rng, counter, progress); });
    const uint32_t saves = rng() % (kMostSavesBeforeKill + 1);
    const auto delay = std::chrono::microseconds(rng() % kMostKillDelay.count());
    EXPECT_TRUE(progress.wait_for(saves, std::chrono::seconds(60))) << trace << ": no save acknowledged in 60 s";
    std::this_thread::sleep_for(delay);
    if (progress.in_flight()) ++killed_in_flight;
    program.signal(SIGKILL);
    ASSERT_TRUE(program.wait_exit().has_value()) << trace << ": the killed program did not end";
    client.join();
    acknowledged += progress.acknowledged_count();

    check_files(data, expected, trace);
    if (testing::Test::HasFatalFailure()) return;
    // Settle what was in flight to what the disk says, as the next run sees it.
    if (const auto settings = read_whole(data / "settings.json", trace)) expected.settings = settings;
    if (const auto folders = read_whole(data / "folders.json", trace)) {
      expected.folders.clear();
      for (const auto& [id, path] : folders->items()) expected.folders[id] = path.get<std::string>();
    }
    if (const auto photos = read_whole(data / "photos.json", trace)) {
      expected.photos.clear();
      for (const auto& [id, record] : photos->items()) expected.photos.insert(id);
    }
    if (const auto apps = read_file(data / "photo-apps.json"); apps.ok()) {
      const auto list = parse_json(*apps);
      ASSERT_TRUE(list && list->is_array()) << trace;
      expected.apps.clear();
      for (const auto& entry : *list) {
        if (entry.is_object()) expected.apps.insert(entry.value("id", ""));
      }
    }
  }
  // The kills fell among the saves: each run saved before it was killed,
  // and most kills came while a save was on its way.
  EXPECT_GT(acknowledged, static_cast<uint32_t>(kTrials)) << "the kills came before any save";
  EXPECT_GT(killed_in_flight, kTrials / 2) << "the kills came between saves";
  RecordProperty("acknowledged", static_cast<int>(acknowledged));
  RecordProperty("killed_in_flight", killed_in_flight);
  RecordProperty("seconds", static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(
                                                 std::chrono::steady_clock::now() - started)
                                                 .count()));
}

}  // namespace
}  // namespace velumora::test

namespace velumora::test {
namespace {

// Uploads of originals from several clients at once while the program is
// killed: every upload it acknowledged is in photos.json with its stored
// copy whole, no record names a file that is not whole, and every part file
// the killed run left is listed in folder-parts.json for the next start to
// delete.
constexpr int kUploadTrials = 30;
constexpr int kUploaders = 6;
constexpr uint32_t kUploadSeed = 20261229;

// The bytes of upload n: between 4 KiB and 516 KiB, from n alone.
std::string upload_bytes(uint32_t n) {
  std::mt19937_64 bytes_rng(n);
  std::string bytes(4096 + (n * 7919u) % (1u << 19), '\0');
  for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
    const uint64_t word = bytes_rng();
    std::memcpy(bytes.data() + i, &word, 8);
  }
  return bytes;
}

std::string upload_id(uint32_t n) { return photo_id(0x10000000u + n); }

struct Uploads {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, uint32_t> sent;  // every id ever sent, to its upload number
  std::set<std::string> acknowledged;
  uint32_t acknowledged_in_run = 0;  // by the running program
  std::atomic<uint32_t> next{0};

  // True once the running program acknowledged `count` uploads, false when
  // `give_up` passed.
  bool wait_for(uint32_t count, std::chrono::seconds give_up) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, give_up, [&] { return acknowledged_in_run >= count; });
  }
};

void upload_until_killed(const Launch& launch, Uploads& uploads) {
  for (;;) {
    const uint32_t n = uploads.next++;
    const std::string id = upload_id(n);
    {
      std::lock_guard lock(uploads.mutex);
      uploads.sent[id] = n;
    }
    if (post(launch, "photos/put?id=" + id + "&ext=jpg&last=1", upload_bytes(n)).status != 200) return;
    {
      std::lock_guard lock(uploads.mutex);
      uploads.acknowledged.insert(id);
      ++uploads.acknowledged_in_run;
    }
    uploads.changed.notify_all();
  }
}

// The part files under `folder`.
std::vector<std::filesystem::path> part_files_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> parts;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().native().ends_with(".velumora-part")) parts.push_back(it->path());
  }
  return parts;
}

// Checks photos.json against what was sent and acknowledged; answers the
// ids it holds.
std::set<std::string> check_uploads(const std::filesystem::path& data, const Uploads& uploads,
                                    const std::string& trace) {
  std::set<std::string> held;
  const auto photos = read_whole(data / "photos.json", trace);
  if (!uploads.acknowledged.empty()) {
    EXPECT_TRUE(photos.has_value()) << trace << ": photos.json is gone";
  }
  if (!photos) return held;
  for (const auto& [id, record] : photos->items()) {
    held.insert(id);
    const auto sent = uploads.sent.find(id);
    if (sent == uploads.sent.end()) {
      ADD_FAILURE() << trace << ": photos.json holds " << id << " that was never sent";
      continue;
    }
    const auto stored = read_file(record.value("path", ""));
    EXPECT_TRUE(stored.ok() && *stored == upload_bytes(sent->second))
        << trace << ": the stored copy of " << id << " is not whole";
    EXPECT_EQ(record.value("size", uint64_t{0}), upload_bytes(sent->second).size()) << trace << ": " << id;
  }
  for (const auto& id : uploads.acknowledged) {
    EXPECT_TRUE(held.contains(id)) << trace << ": lost the acknowledged upload " << id;
  }
  return held;
}

TEST(CrashSafety, KilledDuringConcurrentUploadsKeepsEveryAcknowledgedUploadWhole) {
  TempDir home;
  const auto data = home / ".local/share/com.velumora.desktop";
  const auto library = data / "anh-goc";
  std::mt19937 rng(kUploadSeed);
  Uploads uploads;
  for (int trial = 0; trial < kUploadTrials; ++trial) {
    const std::string trace = "seed " + std::to_string(kUploadSeed) + ", upload trial " + std::to_string(trial);
    Program program(kProgram, home.path(), {{"DISPLAY", ""}});
    const Launch launch = parse_address(program.first_line());
    ASSERT_NE(launch.port, 0) << trace << ": " << program.error_output();
    uploads.acknowledged_in_run = 0;
    std::vector<std::thread> clients;
    for (int i = 0; i < kUploaders; ++i) clients.emplace_back([&] { upload_until_killed(launch, uploads); });
    // Killed after a number of acknowledged uploads, then a delay shorter
    // than an upload, so the kill falls among them however busy the machine.
    const uint32_t acknowledged_before_kill = rng() % (kMostSavesBeforeKill + 1);
    const auto delay = std::chrono::microseconds(rng() % kMostKillDelay.count());
    EXPECT_TRUE(uploads.wait_for(acknowledged_before_kill, std::chrono::seconds(60)))
        << trace << ": no upload acknowledged in 60 s";
    std::this_thread::sleep_for(delay);
    program.signal(SIGKILL);
    ASSERT_TRUE(program.wait_exit().has_value()) << trace << ": the killed program did not end";
    for (auto& client : clients) client.join();

    const auto held = check_uploads(data, uploads, trace);
    const auto listed = read_file(data / "folder-parts.json");
    const auto list = listed.ok() ? parse_json(*listed) : std::nullopt;
    for (const auto& part : part_files_in(library)) {
      const bool is_listed = list && list->is_array() &&
                             std::find(list->begin(), list->end(), Json(part.string())) != list->end();
      EXPECT_TRUE(is_listed) << trace << ": " << part << " is not in folder-parts.json";
    }
    if (testing::Test::HasFailure()) return;
    // What was in flight and reached the file counts from now on.
    uploads.acknowledged = held;
  }
  EXPECT_GT(uploads.acknowledged.size(), static_cast<size_t>(kUploadTrials)) << "the kills came before any upload";
  RecordProperty("uploads", static_cast<int>(uploads.acknowledged.size()));
  RecordProperty("sent", static_cast<int>(uploads.next.load()));
}

}  // namespace
}  // namespace velumora::test
