// The folder routes through the real server, with a scripted picker.
#include <gtest/gtest.h>

#include "platform/ids.h"

#include <thread>

#include "files/folder_registry.h"
#include "desktop_api/folder_fixture.h"

namespace velumora::test {
namespace {

namespace fs = std::filesystem;

// The pick route answers with a 24-digit lowercase hex id and saves the id-to-path map in
// folders.json and the picked path in folders.last.
TEST_F(FolderTest, PickThenWorkInsideTheFolder) {
  ASSERT_EQ(id.size(), 24u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(content(h.data_dir() / "folders.json"), Json({{id, user.path().string()}}).dump());
  EXPECT_EQ(content(h.data_dir() / "folders.last"), user.path().string());

  // The empty rel names the registered folder itself; status reports whether it exists, its id,
  // its last component as name, and its full path.
  const auto status = h.get(target("folders/status", ""));
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body, Json({{"exists", true},
                               {"id", id},
                               {"name", user.path().filename().string()},
                               {"path", user.path().string()}})
                             .dump());

  // Three levels at once; again is no error.
  EXPECT_EQ(post("folders/mkdir?id=" + id + "&rel=a%2Fb%2Fc", "").body, R"({"ok":true})");
  EXPECT_TRUE(fs::is_directory(user / "a/b/c"));
  EXPECT_EQ(post("folders/mkdir?id=" + id + "&rel=a%2Fb%2Fc", "").body, R"({"ok":true})");

  put_file(user / "a/photo.jpg");
  EXPECT_EQ(h.get(target("folders/list", "a")).body, R"({"files":["photo.jpg"]})");
  EXPECT_EQ(post("folders/remove?id=" + id + "&rel=a%2Fphoto.jpg", "").body, R"({"ok":true})");
  EXPECT_FALSE(fs::exists(user / "a/photo.jpg"));
  // Gone already is no error; a folder is never removed.
  EXPECT_EQ(post("folders/remove?id=" + id + "&rel=a%2Fphoto.jpg", "").body, R"({"ok":true})");
  const auto folder = post("folders/remove?id=" + id + "&rel=a", "");
  EXPECT_EQ(folder.status, 500);
  EXPECT_EQ(folder.body, R"({"error":"io"})");
  EXPECT_TRUE(fs::is_directory(user / "a/b/c"));

  // Reveal goes to the file manager, never to the opener, also for a file
  // that does not exist.
  EXPECT_EQ(post("folders/reveal?id=" + id + "&rel=a%2Fmissing.jpg", "").body, R"({"ok":true})");
  EXPECT_EQ(h.file_manager().revealed(), std::vector<fs::path>{user / "a/missing.jpg"});
  EXPECT_TRUE(h.opener().opened().empty());
  // With the fake file manager set to fail, reveal answers 500 io instead of ok.
  h.file_manager().fails = true;
  const auto unreached = post("folders/reveal?id=" + id + "&rel=", "");
  EXPECT_EQ(unreached.status, 500);
  EXPECT_EQ(unreached.body, R"({"error":"io"})");

  // forget removes the id from folders.json, leaving an empty object, after which status and
  // reveal answer 404 for it.
  EXPECT_EQ(post("folders/forget?id=" + id, "").body, R"({"ok":true})");
  EXPECT_EQ(content(h.data_dir() / "folders.json"), "{}");
  EXPECT_EQ(h.get(target("folders/status", "")).status, 404);
  EXPECT_EQ(post("folders/reveal?id=" + id + "&rel=", "").status, 404);
  // Files in a forgotten folder stay.
  EXPECT_TRUE(fs::is_directory(user / "a/b/c"));
}

TEST_F(FolderTest, ForgettingAnUnknownIdTouchesNothing) {
  // With the file deleted, forgetting an unregistered id or no id still answers ok and writes no
  // new folders.json.
  const fs::path folders_json = h.data_dir() / "folders.json";
  fs::remove(folders_json);
  EXPECT_EQ(post("folders/forget?id=000000000000000000000000", "").body, R"({"ok":true})");
  EXPECT_EQ(post("folders/forget", "").body, R"({"ok":true})");
  EXPECT_FALSE(fs::exists(folders_json));
}

TEST_F(FolderTest, TheSameFolderKeepsItsIdInAnySpelling) {
  // A trailing or doubled slash still maps to the stored id, while names differing only in letter
  // case get separate ids.
  const std::string again = pick(user.path().string() + "/");
  EXPECT_EQ(again, id);
  const std::string doubled = pick(user.path().string() + "//");
  EXPECT_EQ(doubled, id);
  fs::create_directory(user / "Album");
  fs::create_directory(user / "album");
  const std::string upper = pick(user / "Album");
  const std::string lower = pick(user / "album");
  EXPECT_NE(upper, lower);
  EXPECT_NE(upper, id);
  // The dialog's answer loses its trailing "/"; the stored text is the newest
  // spelling of the folder.
  const auto stored = parse_json(content(h.data_dir() / "folders.json"));
  ASSERT_TRUE(stored);
  // Three entries: the user folder under its first id, plus Album and album.
  EXPECT_EQ(stored->size(), 3u);
  EXPECT_EQ((*stored)[id], user.path().string());
}

TEST_F(FolderTest, PromptsAndStartingFolder) {
  struct Case {
    std::string body;
    std::string prompt;
  };
  // The default prompt is used when the body is not JSON, the title is not a string, or it is 81
  // characters; otherwise the title is trimmed and quotes and backslashes are dropped.
  const Case cases[] = {
      {"", "Chọn thư mục"},
      {"not json", "Chọn thư mục"},
      {R"({"title":5})", "Chọn thư mục"},
      {R"({"title":")" + std::string(81, 'x') + R"("})", "Chọn thư mục"},
      {R"({"title":"  Thư mục \"ảnh\" \\ cưới "})", "Thư mục ảnh  cưới"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Nothing scripted: the user cancels.
    const auto result = post("folders/pick", c.body);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, R"({"cancelled":true})");
    // calls() records each dialog opened; the newest holds the kind, prompt and starting folder
    // given to the picker.
    const auto call = h.pickers().calls().back();
    EXPECT_EQ(call.kind, "folder");
    EXPECT_EQ(call.prompt, c.prompt);
    // The chooser starts where the last pick ended.
    EXPECT_EQ(call.start, user.path().string());
  }
}

TEST_F(FolderTest, AFolderWhoseNameEndsInASpaceKeepsIt) {
  fs::create_directory(user / "2024 ");
  // The trailing space survives the dialog answer, the registry and status, unlike a trailing
  // slash.
  const std::string spaced = pick(user / "2024 ");
  ASSERT_FALSE(spaced.empty());
  const auto status = parse_json(h.get("/__desktop/folders/status?id=" + spaced).body);
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["name"], "2024 ");
  EXPECT_EQ((*status)["exists"], true);
}

TEST_F(FolderTest, OneFolderDialogAtATime) {
  // hold keeps dialogs open until release, so the first pick is still inside its dialog when the
  // second request arrives.
  h.pickers().hold();
  const size_t before = h.pickers().calls().size();
  h.pickers().answer_folder(user.path().string() + "\n");
  HttpResult first;
  std::thread open_dialog([&] { first = post("folders/pick", ""); });
  // Waiting for the dialog count ensures the first request is inside its dialog before the second
  // is sent.
  h.pickers().wait_for_dialogs(before + 1);

  // Refused at once, without a dialog.
  EXPECT_EQ(post("folders/pick", "").body, R"({"cancelled":true})");
  EXPECT_EQ(h.pickers().calls().size(), before + 1);
  // The application chooser is another kind and still opens.
  std::optional<fs::path> app;
  // pick_app is called on the API state directly; with no answer scripted for it, it returns
  // nullopt once released.
  std::thread open_app([&] { app = h.state().api.pick_app("Chọn ứng dụng"); });
  h.pickers().wait_for_dialogs(before + 2);

  h.pickers().release();
  open_dialog.join();
  open_app.join();
  EXPECT_EQ(parse_json(first.body).value_or(Json())["id"], id);
  EXPECT_EQ(app, std::nullopt);
  EXPECT_EQ(h.pickers().calls().back().kind, "app");
  // Once closed, the folder dialog opens again.
  EXPECT_EQ(pick(user.path()), id);
}

TEST_F(FolderTest, AVanishedFolder) {
  // Deleting the folder leaves its id registered: status answers 200 with exists false, and list
  // answers 409 gone.
  fs::remove_all(user.path());
  const auto status = h.get(target("folders/status", ""));
  EXPECT_EQ(status.status, 200);
  EXPECT_NE(status.body.find(R"("exists":false)"), std::string::npos) << status.body;
  const auto list = h.get(target("folders/list", ""));
  EXPECT_EQ(list.status, 409);
  EXPECT_EQ(list.body, R"({"error":"gone"})");
  // The component rules come first.
  EXPECT_EQ(h.get(target("folders/list", "a%3Ab")).body, R"({"error":"bad_path"})");
  fs::create_directories(user.path());  // for TempDir
}

TEST_F(FolderTest, ListShowsRegularFilesInByteOrder) {
  // The names mix letter case, a dot file, the partial-write suffix and bytes that are not valid
  // UTF-8.
  for (const char* name : {"b", "B", "a.txt", ".hidden", "Zeta", "photo.jpg.velumora-part", "\xff\xfe.jpg"}) {
    put_file(user / name);
  }
  fs::create_directory(user / "sub");
  fs::create_symlink(user / "b", user / "link-to-file");
  fs::create_symlink(user / "sub", user / "link-to-folder");
  // Only regular files with valid names and no part suffix are listed, in byte order so capitals
  // come first; the directory, both links, the part file and the invalid name are left out.
  EXPECT_EQ(h.get(target("folders/list", "")).body, R"({"files":[".hidden","B","Zeta","a.txt","b"]})");
  // A missing rel lists as empty, while a rel naming a file answers 500 io.
  EXPECT_EQ(h.get(target("folders/list", "nothing-here")).body, R"({"files":[]})");
  const auto file = h.get(target("folders/list", "b"));
  EXPECT_EQ(file.status, 500);
  EXPECT_EQ(file.body, R"({"error":"io"})");
}

TEST_F(FolderTest, RelativePathsAreCheckedComponentByComponent) {
  struct Case {
    std::string rel;  // as sent, percent-encoded
    long status;
  };
  const Case cases[] = {
      // Climbing out, or empty components.
      {"%2Fetc", 400},
      {"a%2F", 400},
      {"a%2F%2Fb", 400},
      {"..", 400},
      {".", 400},
      {"a%2F..%2F..%2Fb", 400},
      {"a%2F.%2Fb", 400},
      // Endings, characters, lengths.
      {"a.", 400},
      {"a%20", 400},
      {"%20a", 200},
      {std::string(255, 'a'), 200},
      {std::string(256, 'a'), 400},
      {[] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += "%C3%A9";  // 100 two-byte letters, 200 bytes
         return s;
       }(),
       200},
      {"a%3Ab", 400},
      {"a*b", 400},
      {"a%3Fb", 400},
      {"a%22b", 400},
      {"a%3Cb", 400},
      {"a%3Eb", 400},
      {"a%7Cb", 400},
      {"a%5Cb", 400},
      {"a%C2%85b", 400},
      {"a%1Fb", 400},
      {"a%7Fb", 400},
      {"%E1%BA%A2nh%20c%C6%B0%E1%BB%9Bi", 200},  // "Ảnh cưới"
      // Device names of other systems.
      {"nul", 400},
      {"Nul.jpg", 400},
      {"COM9", 400},
      {"lpt5.tar.gz", 400},
      {"COM", 200},
      {"NULL", 200},
      {"CONSOLE", 200},
      {"COM10", 200},
      {"LPT", 200},
      {".con", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    // All cases go through list, so 200 means the name passed the checks and the missing entry
    // listed as empty.
    const auto result = h.get(target("folders/list", c.rel));
    EXPECT_EQ(result.status, c.status) << result.body;
    if (c.status == 400) {
      EXPECT_EQ(result.body, R"({"error":"bad_path"})");
    }
  }
  // An unknown id is answered first, whatever the path.
  for (const std::string query : {"?id=&rel=a", "?id=nope&rel=..", "?rel=a"}) {
    SCOPED_TRACE(query);
    const auto result = h.get("/__desktop/folders/list" + query);
    EXPECT_EQ(result.status, 404);
    EXPECT_EQ(result.body, R"({"error":"not_found"})");
  }
  // The empty path is the folder itself; remove refuses it before the id.
  EXPECT_EQ(h.get(target("folders/list", "")).status, 200);
  // remove refuses the empty rel as bad_path even for an unknown id, so the folder itself can
  // never be removed.
  EXPECT_EQ(post("folders/remove?id=nope&rel=", "").body, R"({"error":"bad_path"})");
}

// Each case writes folders.json before the harness starts; anything but one JSON object of string
// values with nothing after it loads as no folders, and a repeated key keeps its last value.
TEST(FolderRegistryFile, IsReadStrictlyAtStart) {
  struct Case {
    std::string text;
    std::vector<std::pair<std::string, std::string>> folders;
  };
  const Case cases[] = {
      {R"( {"aaaaaaaaaaaaaaaaaaaaaaaa":"/p","bbbbbbbbbbbbbbbbbbbbbbbb":"/q/ảnh"} )",
       {{"aaaaaaaaaaaaaaaaaaaaaaaa", "/p"}, {"bbbbbbbbbbbbbbbbbbbbbbbb", "/q/ảnh"}}},
      {R"({"a":"/p","a":"/q"})", {{"a", "/q"}}},
      {"{}", {}},
      {"[]", {}},
      {R"({"a":"/p","b":5})", {}},
      {R"({"a":"/p"} x)", {}},
      {R"({"a":"/p")", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Harness h({.prepare = [&](const fs::path& data) { std::ofstream(data / "folders.json") << c.text; }});
    std::vector<std::pair<std::string, std::string>> loaded;
    for (const auto& [id, path] : h.state().api.folders.folders) loaded.emplace_back(id, path.string());
    std::sort(loaded.begin(), loaded.end());
    EXPECT_EQ(loaded, c.folders);
  }
}

TEST_F(FolderTest, AFailedSaveIsLoggedAndTheRegistryKeepsTheChange) {
  // A folder where the temporary file must go makes every save fail.
  fs::create_directory(h.data_dir() / "folders.json.tmp");
  put_file(h.data_dir() / "folders.json.tmp" / "block");
  fs::create_directory(user / "second");
  const std::string second = pick(user / "second");
  ASSERT_FALSE(second.empty());
  // The new folder is usable in memory although its save failed.
  EXPECT_EQ(h.get("/__desktop/folders/status?id=" + second).status, 200);
  // The file still holds the last good state.
  EXPECT_EQ(content(h.data_dir() / "folders.json"), Json({{id, user.path().string()}}).dump());
  // The failure is recorded in shell.log in the data directory with a message naming folders.json.
  EXPECT_NE(content(h.data_dir() / "shell.log").find("không lưu được folders.json"), std::string::npos);
}

TEST(FolderIds, FallBackToTheClockWithoutRandomBytes) {
  FakeRandom random;
  FakeClock clock;
  // With working random bytes the id is their hex: twelve bytes give 24 digits.
  EXPECT_EQ(platform::make_random_id(random, clock), "0102030405060708090a0b0c");
  // When the random source fails, the id is built from the fake clock instead of failing.
  random.broken = true;
  // 1,800,000,000 s after the epoch in nanoseconds, little-endian.
  EXPECT_EQ(platform::make_random_id(random, clock), "0000b49376e2fa1800000000");
}

TEST(FolderNames, ShowTheLastComponent) {
  struct Case {
    std::string path;
    std::string name;
  };
  // The name is the last component once trailing slashes and a trailing "." are ignored; the root
  // names itself, an empty path stays empty, a path ending in ".." comes back whole, and invalid
  // UTF-8 is repaired.
  const Case cases[] = {
      {"/", "/"},          {"/Users/an/Ảnh cưới", "Ảnh cưới"}, {"/a/b/", "b"}, {"/a/b/.", "b"},
      {"/a/..", "/a/.."}, {"", ""},                           {"a\xff", "a\xef\xbf\xbd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(files::folder_display_name(c.path), c.name);
  }
}

}  // namespace
}  // namespace velumora::test
