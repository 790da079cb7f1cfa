// Which data files a run may write: none when it does not hold its data
// folder, and never one whose unreadable content could not be set aside.
// Through the real start-up and routes on a loopback port.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "base/files.h"
#include "files/part_files.h"
#include "photos/slot_lookup.h"
#include "support/harness.h"
#include "support/temp_dir.h"

namespace velumora::test {
namespace {

namespace fs = std::filesystem;

constexpr char kPhotoId[] = "p_3f23456789abcdef01234567";
// The largest copy number: no copy can come after it.
constexpr char kLastCopy[] = ".bad.18446744073709551615";

std::string text_or(const fs::path& path, std::string otherwise) {
  auto text = read_file(path);
  return text ? *text : otherwise;
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

HttpResult post(Harness& h, const std::string& target, std::string body) {
  return h.request(HttpRequest{"POST", "/__desktop/" + target, {}, std::move(body)});
}

// A desktop entry the application picker can answer; a new one at each
// call, as adding a listed one saves nothing.
fs::path make_app_entry(const fs::path& folder) {
  static int made = 0;
  const fs::path entry = folder / ("viewer-" + std::to_string(++made) + ".desktop");
  std::ofstream(entry) << "[Desktop Entry]\nName=Viewer\n";
  return entry;
}

// The saves a user can ask for, one per data file.
struct Save {
  std::string file;
  std::function<HttpResult(Harness& h, const fs::path& user)> run;
  long refused_status;  // what the route answers when its file may not be written
};

std::vector<Save> saves() {
  return {
      {"settings.json", [](Harness& h, const fs::path&) { return post(h, "settings", R"({"general.language":"en"})"); },
       500},
      // A pick is answered from memory; only its save is refused (and logged).
      {"folders.json",
       [](Harness& h, const fs::path& user) {
         h.pickers().answer_folder(user.string() + "\n");
         return post(h, "folders/pick", "");
       },
       200},
      {"photo-apps.json",
       [](Harness& h, const fs::path& user) {
         h.pickers().answer_app(make_app_entry(user).string() + "\n");
         return post(h, "photos/apps/add", "");
       },
       500},
      {"photos.json",
       [](Harness& h, const fs::path&) {
         return post(h, std::string("photos/put?id=") + kPhotoId + "&ext=jpg&last=1", "0123456789");
       },
       500},
      // A write that goes on lists its part file; only that save is
      // refused (and logged). A new target each time, as listing a listed
      // one saves nothing.
      {"folder-parts.json",
       [](Harness& h, const fs::path& user) {
         static int written = 0;
         h.pickers().answer_folder(user.string() + "\n");
         const auto picked = parse_json(post(h, "folders/pick", "").body);
         if (!picked || !picked->contains("id")) return HttpResult{};
         return post(h,
                     "folders/write?id=" + (*picked)["id"].get<std::string>() + "&rel=part-" +
                         std::to_string(++written) + ".bin&off=0&last=0",
                     "begun");
       },
       200},
  };
}

// A run that started without its data folder's lock (a read-only folder,
// later writable) writes none of its data files, sets nothing aside and
// leaves the folder's shared files alone, while it serves what it read.
// Another run may hold the folder: a save of ours would replace what that
// run acknowledged.
TEST(DataFiles, ARunThatDoesNotHoldItsFolderWritesNoneOfItsFiles) {
  TempDir user;
  const fs::path others_part = user / "upload.bin.velumora-part";
  std::ofstream(others_part) << "another run's upload";
  const std::map<std::string, std::string> before = {
      {"settings.json", R"({"storage.originals":"copy"})"},
      {"folders.json", R"({"aaaaaaaaaaaaaaaaaaaaaaaa":")" + user.path().string() + R"("})"},
      {"photo-apps.json", "[]"},
      {"photos.json", "{broken"},
      {"folder-parts.json", R"([")" + others_part.string() + R"("])"},
      {"export-tmp/job.tmp", "another run's export"},
  };
  HarnessOptions options;
  options.prepare = [&](const fs::path& data) {
    fs::create_directories(data / "export-tmp");
    for (const auto& [name, text] : before) std::ofstream(data / name) << text;
  };
  options.folder_claim = nullptr;
  Harness h(options);
  const fs::path data = h.data_dir();
  EXPECT_EQ(h.get("/__desktop/settings").body, before.at("settings.json"));

  for (const Save& save : saves()) {
    SCOPED_TRACE(save.file);
    EXPECT_EQ(save.run(h, user.path()).status, save.refused_status);
  }
  // Registration by copy: refused before anything is copied.
  std::ofstream(user / "found.jpg") << "found";
  h.state().api.photos.slot_lookup = [&](const std::vector<uint32_t>& slots) {
    return std::vector<photos::SlotResult>(slots.size(), photos::SlotResult(user / "found.jpg"));
  };
  EXPECT_EQ(post(h, "photos/register", R"({"items":[{"id":"p_4f23456789abcdef01234567","slot":1,"size":5}]})").status,
            500);
  EXPECT_EQ(h.get("/__desktop/settings").body, before.at("settings.json"));
  EXPECT_FALSE(fs::exists(data / "anh-goc"));  // no stored copy left behind
  EXPECT_FALSE(fs::exists(data / "folders.last"));
  // A write into a user folder goes on; only its part list stays unwritten.
  h.pickers().answer_folder(user.path().string() + "\n");
  const auto picked = parse_json(post(h, "folders/pick", "").body);
  ASSERT_TRUE(picked && picked->contains("id"));
  const std::string folder_id = (*picked)["id"].get<std::string>();
  EXPECT_EQ(post(h, "folders/write?id=" + folder_id + "&rel=new.bin&off=0&last=1", "new").status, 200);
  EXPECT_EQ(text_or(user / "new.bin", "(none)"), "new");
  // What the exit does: only this run's own part files go.
  files::delete_registered_part_files(h.state().api.part_files);

  for (const auto& [name, text] : before) EXPECT_EQ(text_or(data / name, "(none)"), text) << name;
  EXPECT_EQ(text_or(others_part, "(none)"), "another run's upload");
  EXPECT_FALSE(fs::exists(data / "photos.json.bad"));
  const std::string log = text_or(data / "shell.log", "");
  EXPECT_EQ(count_of(log, "không đọc được " + (data / "photos.json").string() +
                              "; để nguyên nó, vì lần chạy này không giữ thư mục dữ liệu\n"),
            1u)
      << log;
  for (const std::string name : {"settings.json", "folders.json", "photo-apps.json", "photos.json", "folder-parts.json"}) {
    // Told once per file: the reason never changes during the run.
    EXPECT_EQ(count_of(log, " không lưu " + (data / name).string() +
                                ": thư mục dữ liệu không ghi được lúc khởi động, nên lần chạy này không lưu gì vào đó\n"),
              1u)
        << name << "\n"
        << log;
  }
}

// A data file that could not be set aside (here every copy number is
// taken) is never written over: each save fails and says why, and tries
// the set-aside again, which succeeds once a number is free.
TEST(DataFiles, AFileThatCouldNotBeSetAsideIsNeverWrittenOver) {
  for (const Save& save : saves()) {
    SCOPED_TRACE(save.file);
    TempDir user;
    const std::string broken = "{broken";
    HarnessOptions options;
    options.prepare = [&](const fs::path& data) {
      std::ofstream(data / save.file) << broken;
      const fs::path first = fs::path(save.file).replace_extension("json.bad");
      std::ofstream(data / first) << "the first copy";
      std::ofstream(data / (first.string() + ".18446744073709551615")) << "the last copy";
    };
    Harness h(options);
    const fs::path data = h.data_dir();
    const fs::path file = data / save.file;
    EXPECT_NE(text_or(data / "shell.log", "").find("không đọc được " + file.string() + ", cũng không cất được nó"),
              std::string::npos);

    for (int attempt = 0; attempt < 2; ++attempt) EXPECT_EQ(save.run(h, user.path()).status, save.refused_status);
    EXPECT_EQ(text_or(file, "(none)"), broken);
    const std::string log = text_or(data / "shell.log", "");
    EXPECT_EQ(count_of(log, " không lưu " + file.string() + ": chưa cất được bản không đọc được của nó sang chỗ khác\n"),
              2u)
        << log;

    // A number comes free: the next save sets the file aside, then saves.
    fs::path last_copy = file;
    last_copy.replace_extension(std::string("json") + kLastCopy);
    fs::remove(last_copy);
    EXPECT_EQ(save.run(h, user.path()).status, 200);
    fs::path second_copy = file;
    second_copy.replace_extension("json.bad.2");
    EXPECT_EQ(text_or(second_copy, "(none)"), broken);
    EXPECT_NE(text_or(file, broken), broken);
  }
}

// A data file that is there but cannot be read (a folder at its name,
// which no permission lets anyone read as a file) is told at start, with
// the system's words, and never written in that run: its record starts
// empty, and a save would replace what the program never read. Once the
// file is gone, a save may write it.
TEST(DataFiles, AFileThatCannotBeReadIsNeverWrittenOver) {
  for (const Save& save : saves()) {
    SCOPED_TRACE(save.file);
    TempDir user;
    HarnessOptions options;
    options.prepare = [&](const fs::path& data) { fs::create_directories(data / save.file / "kept"); };
    testing::internal::CaptureStderr();
    Harness h(options);
    const std::string errors = testing::internal::GetCapturedStderr();
    const fs::path data = h.data_dir();
    const fs::path file = data / save.file;
    const std::string told =
        "không đọc được " + file.string() + ": Is a directory; để nguyên nó, và lần chạy này không ghi đè nó\n";
    EXPECT_NE(errors.find("[Velumora] " + told), std::string::npos) << errors;
    EXPECT_NE(text_or(data / "shell.log", "").find(" " + told), std::string::npos);

    for (int attempt = 0; attempt < 2; ++attempt) EXPECT_EQ(save.run(h, user.path()).status, save.refused_status);
    EXPECT_TRUE(fs::is_directory(file / "kept"));
    EXPECT_EQ(count_of(text_or(data / "shell.log", ""),
                       " không lưu " + file.string() +
                           ": lúc khởi động không đọc được nó (Is a directory), nên không ghi đè nó\n"),
              2u);

    fs::remove_all(file);
    EXPECT_EQ(save.run(h, user.path()).status, 200);
    EXPECT_TRUE(fs::is_regular_file(file));
  }
}

// Copy numbers run on past 18 digits: each one made is counted at the next
// start, so the one after it takes the next number instead of failing.
TEST(DataFiles, EveryCopyNumberMadeIsCounted) {
  struct Case {
    std::vector<std::string> present;  // numbered copies there already
    std::string made;                  // the number of the new copy
  };
  const Case cases[] = {
      {{"999999999999999999"}, "1000000000000000000"},
      {{"999999999999999999", "1000000000000000000"}, "1000000000000000001"},
      {{"18446744073709551614"}, "18446744073709551615"},
      // Too large for a copy number: never made, so not one.
      {{"5", "18446744073709551616", "99999999999999999999999"}, "6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.made);
    HarnessOptions options;
    options.prepare = [&](const fs::path& data) {
      std::ofstream(data / "settings.json") << "{broken";
      std::ofstream(data / "settings.json.bad") << "the first copy";
      for (const auto& n : c.present) std::ofstream(data / ("settings.json.bad." + n)) << n;
    };
    Harness h(options);
    EXPECT_EQ(text_or(h.data_dir() / ("settings.json.bad." + c.made), "(none)"), "{broken");
    EXPECT_FALSE(fs::exists(h.data_dir() / "settings.json"));
    for (const auto& n : c.present) EXPECT_EQ(text_or(h.data_dir() / ("settings.json.bad." + n), "(none)"), n);
    EXPECT_EQ(post(h, "settings", R"({"a":1})").status, 200);
  }
}

}  // namespace
}  // namespace velumora::test
