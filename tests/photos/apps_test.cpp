// The open-with list: its id, name and entry-file rules, photo-apps.json,
// and the routes apps/add (through the application picker), apps,
// apps/remove and open-with (through a recording launcher).
#include <gtest/gtest.h>

#include <future>

#include "photo_fixture.h"
#include "photos/apps.h"
#include "photos/apps_file.h"
#include "photos/desktop_entry.h"

namespace velumora::test {
namespace {

namespace fs = std::filesystem;

// An id depends only on the lower-cased path text, so two spellings that differ only in letter
// case share one id, while a trailing slash changes the text and so the id. is_app_id accepts
// exactly the a_ prefix followed by sixteen lower-case characters. One character short or over, an
// upper-case letter, another prefix or an empty string is refused.
TEST(AppRules, IdsFollowTheLowerCasedPathText) {
  EXPECT_EQ(photos::app_id_of_path("/usr/share/applications/foo.desktop"), "a_e37b0a9a7ec9d12b");
  EXPECT_EQ(photos::app_id_of_path("/USR/Share/Applications/FOO.desktop"), "a_e37b0a9a7ec9d12b");
  EXPECT_NE(photos::app_id_of_path("/usr/share/applications/foo.desktop/"), "a_e37b0a9a7ec9d12b");
  struct Case {
    const char* text;
    bool id;
  };
  for (const Case& c : {Case{"a_e37b0a9a7ec9d12b", true}, Case{"a_e37b0a9a7ec9d12", false},
                        Case{"a_E37b0a9a7ec9d12b", false}, Case{"b_e37b0a9a7ec9d12b", false},
                        Case{"a_e37b0a9a7ec9d12bb", false}, Case{"", false}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(photos::is_app_id(c.text), c.id);
  }
}

// The name is the Name key of the [Desktop Entry] group, trimmed, with the \s escape read as a
// space. A translated Name[..] key, a Name in another group or a blank value is passed over, and
// the file stem is used instead. The stem is trimmed and its first letter upper-cased, so iTerm
// gives ITerm, while élan keeps its lower-case é. CRLF line ends and a comment before the group
// are read like plain lines.
TEST(AppRules, TheNameIsTheEntrysOwnElseTheStem) {
  TempDir dir;
  struct Case {
    std::string file;
    std::string text;  // none written when empty
    std::string name;
  };
  const Case cases[] = {
      {"iTerm.desktop", "", "ITerm"},
      {" \tspaced .desktop", "", "Spaced"},
      {"élan.desktop", "", "élan"},
      {"gimp.desktop", "[Desktop Entry]\nType=Application\nName = GNU Image\\sProgram \n", "GNU Image Program"},
      {"vi.desktop", "[Desktop Entry]\nName[vi]=Trình xem\nName=Viewer\n", "Viewer"},
      {"only-translated.desktop", "[Desktop Entry]\nName[vi]=Trình xem\n", "Only-translated"},
      {"action.desktop", "[Desktop Entry]\nExec=x\n[Desktop Action New]\nName=New Window\n", "Action"},
      {"blank.desktop", "[Desktop Entry]\r\nName=  \r\n", "Blank"},
      {"crlf.desktop", "# comment\r\n[Desktop Entry]\r\nName=Paint\r\n", "Paint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Each case writes its file first, so an empty text still gives an existing, empty entry whose
    // name is the stem.
    std::ofstream(dir / c.file) << c.text;
    EXPECT_EQ(photos::app_name_of_path(dir / c.file), c.name);
  }
  // The root path has no stem at all, so its stem name is the empty string.
  EXPECT_EQ(photos::app_stem_name("/"), "");
}

// An application is an absolute path ending in .desktop, in any letter case, that leads to a
// regular file; a symlink counts when its target exists. Refused are: a relative path, an empty
// path, a directory, a dangling link, a tab in the name, and a bare .desktop with nothing before
// the suffix.
TEST(AppRules, AnApplicationIsAnAbsoluteDesktopEntryFile) {
  TempDir dir;
  std::ofstream(dir / "a.desktop") << "[Desktop Entry]\n";
  std::ofstream(dir / "B.DESKTOP") << "[Desktop Entry]\n";
  // The empty c.app is refused for its suffix and the empty tab-named file for the tab, so neither
  // case depends on the file being empty.
  std::ofstream(dir / "c.app") << "";
  std::ofstream(dir / "tab\tname.desktop") << "";
  fs::create_directory(dir / "folder.desktop");
  fs::create_symlink(dir / "a.desktop", dir / "link.desktop");
  fs::create_symlink(dir / "missing.desktop", dir / "dangling.desktop");
  struct Case {
    std::string path;
    bool app;
  };
  const Case cases[] = {
      {(dir / "a.desktop").string(), true},       {(dir / "B.DESKTOP").string(), true},
      {(dir / "link.desktop").string(), true},    {(dir / "c.app").string(), false},
      {(dir / "folder.desktop").string(), false}, {(dir / "dangling.desktop").string(), false},
      {(dir / "tab\tname.desktop").string(), false}, {"a.desktop", false},
      {"", false},                                {(dir / ".desktop").string(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(photos::is_app_bundle_path(c.path), c.app);
  }
}

// Writing gives one compact line with the keys in the order id, name, path, and JSON escapes
// inside strings; reading that text back gives the same entries.
TEST(AppsFile, WritesCompactlyAndReadsStrictly) {
  EXPECT_EQ(photos::apps_text({}), "[]");
  const std::vector<photos::AppEntry> entries{{"a_0000000000000001", "A \"x\"", "/a.desktop"}, {"i", "n", "p"}};
  const std::string text = photos::apps_text(entries);
  EXPECT_EQ(text, R"([{"id":"a_0000000000000001","name":"A \"x\"","path":"/a.desktop"},{"id":"i","name":"n","path":"p"}])");
  EXPECT_EQ(photos::parse_apps_text(text), entries);
  // Reading allows spaces around values. It takes each entry either as a three-string array or as
  // an object in any key order, skipping unknown keys however deeply nested.
  EXPECT_EQ(photos::parse_apps_text(R"( [ ["i","n","p"], {"path":"p","extra":{"deep":[1]},"name":"n","id":"i"} ] )"),
            (std::vector<photos::AppEntry>{{"i", "n", "p"}, {"i", "n", "p"}}));
  // Anything else is refused whole rather than partly read. That covers empty text, a top-level
  // object or null, a missing or non-string field, a repeated key, arrays of two or four strings,
  // a second value after the list, a bare number, and a leading UTF-8 byte order mark.
  for (const char* bad : {"", "{}", "null", R"([{"id":"i","name":"n"}])", R"([{"id":"i","name":"n","path":1}])",
                          R"([{"id":"i","id":"j","name":"n","path":"p"}])", R"([["i","n"]])", R"([["i","n","p","q"]])",
                          R"([] [])", "[7]", "\xEF\xBB\xBF[]"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(photos::parse_apps_text(bad), std::nullopt);
  }
}

// This fixture writes desktop entries under the user folder, primes the application picker with an
// answer before each add, and reads the saved list back from the data folder.
class AppsRoutes : public PhotoTest {
 protected:
  // A desktop entry in the user folder, as the picker would answer it.
  fs::path entry(const std::string& file, const std::string& name = "") {
    const fs::path path = user / "apps" / file;
    // With no name given, the entry has no Name key, so the route falls back to the capitalised
    // stem.
    put_file(path, name.empty() ? "[Desktop Entry]\n" : "[Desktop Entry]\nName=" + name + "\n");
    return path;
  }
  HttpResult add(const fs::path& answer, const std::string& body = "") {
    // The picker answer is a path followed by a newline, and the post that follows consumes that
    // answer.
    h->pickers().answer_app(answer.string() + "\n");
    return post("apps/add", body);
  }
  std::string saved_apps() const {
    auto text = read_file(h->data_dir() / "photo-apps.json");
    // "(none)" marks an absent file, so a comparison can tell it apart from a saved empty list.
    return text ? *text : "(none)";
  }
  static std::string app_reply(const fs::path& path, const std::string& name) {
    // The add reply carries only the id and the name; the entry path is not part of it.
    return R"({"app":{"id":")" + photos::app_id_of_path(path.string()) + R"(","name":")" + name + R"("}})";
  }
};

TEST_F(AppsRoutes, AddingTheSameApplicationTwiceSavesOnce) {
  start();
  const fs::path gimp = entry("gimp.desktop", "GIMP");
  const auto first = add(gimp, R"({"title":"  Mở bằng  "})");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.body, app_reply(gimp, "GIMP"));
  // The title from the body is trimmed of spaces before it becomes the dialog prompt.
  EXPECT_EQ(h->pickers().calls().back().prompt, "Mở bằng");
  EXPECT_EQ(saved_apps(), photos::apps_text({{photos::app_id_of_path(gimp.string()), "GIMP", gimp.string()}}));

  // Deleting the saved file shows whether a second add writes again. The same path is already in
  // the in-memory list, so nothing is saved and the file stays absent, yet the listing still
  // answers with the one entry.
  fs::remove(h->data_dir() / "photo-apps.json");
  EXPECT_EQ(add(gimp).body, app_reply(gimp, "GIMP"));
  // With no title in the body, the picker gets the route's default prompt.
  EXPECT_EQ(h->pickers().calls().back().prompt, "Chọn thư mục");
  EXPECT_EQ(saved_apps(), "(none)");
  EXPECT_EQ(get("apps").body, R"({"apps":[{"id":")" + photos::app_id_of_path(gimp.string()) + R"(","name":"GIMP"}]})");
}

// The list keeps at most twelve entries. Adding the thirteenth drops the first one added, and the
// saved file holds App2 to App13 in the order of adding.
TEST_F(AppsRoutes, TheThirteenthApplicationDropsTheOldest) {
  start();
  std::vector<photos::AppEntry> expected;
  for (int i = 1; i <= 13; ++i) {
    const fs::path path = entry("app" + std::to_string(i) + ".desktop");
    ASSERT_EQ(add(path).body, app_reply(path, "App" + std::to_string(i)));
    expected.push_back({photos::app_id_of_path(path.string()), "App" + std::to_string(i), path.string()});
  }
  // Dropping the first expected entry mirrors the route dropping the oldest.
  expected.erase(expected.begin());
  EXPECT_EQ(saved_apps(), photos::apps_text(expected));
  EXPECT_EQ(parse_json(get("apps").body).value()["apps"].size(), 12u);
}

// An answer that is a directory, a file without the .desktop suffix, or a missing file is refused
// with 400, and nothing is saved.
TEST_F(AppsRoutes, PickerAnswersThatAreNoApplicationOrNoAnswer) {
  start();
  fs::create_directories(user / "dir.desktop");
  put_file(user / "plain.app", "");
  for (const fs::path& path : {user / "dir.desktop", user / "plain.app", user / "missing.desktop"}) {
    SCOPED_TRACE(path);
    const auto result = add(path);
    EXPECT_EQ(result.status, 400);
    EXPECT_EQ(result.body, R"({"error":"bad_request"})");
  }
  // A body that is not JSON does not turn a cancelled dialog into bad_request.
  h->pickers().answer_app(std::nullopt);
  EXPECT_EQ(post("apps/add", "not json").body, R"({"cancelled":true})");
  EXPECT_EQ(saved_apps(), "(none)");
}

// The held picker keeps dialogs open until release. A folder dialog opens first, then an
// application dialog beside it. A second application request, made while the first is open, is
// answered cancelled at once without reaching the picker, so only two calls are recorded.
TEST_F(AppsRoutes, OneApplicationDialogAtATimeBesideAFolderDialog) {
  start();
  const fs::path viewer = entry("viewer.desktop", "Viewer");
  h->pickers().hold();
  h->pickers().answer_folder(user.path().string() + "\n");
  auto folder = std::async(std::launch::async,
                           [&] { return h->request(HttpRequest{"POST", "/__desktop/folders/pick", {}, ""}); });
  // Waiting for one open dialog ensures the folder request is inside the picker before the
  // application request starts.
  h->pickers().wait_for_dialogs(1);
  h->pickers().answer_app(viewer.string() + "\n");
  auto first = std::async(std::launch::async, [&] { return post("apps/add", ""); });
  h->pickers().wait_for_dialogs(2);  // opened while the folder dialog is open
  const auto second = post("apps/add", "");
  EXPECT_EQ(second.body, R"({"cancelled":true})");
  // Releasing lets both held dialogs finish, so both futures can then be read.
  h->pickers().release();
  EXPECT_EQ(first.get().body, app_reply(viewer, "Viewer"));
  EXPECT_EQ(folder.get().status, 200);
  ASSERT_EQ(h->pickers().calls().size(), 2u);
  EXPECT_EQ(h->pickers().calls()[1].kind, "app");
}

// open-with first needs a photo id (400). The photo must then be a known record; the .tif record
// is answered missing as well. Next, the application id must name a listed entry whose file still
// exists (404 app_gone). Only after these checks is the launcher called.
TEST_F(AppsRoutes, OpenWithChecksThePhotoThenTheApplication) {
  const auto [id, record] = link_record("photo.jpg", "pixels");
  const auto [tif, tif_record] = link_record("scan.tif", "scan");
  start(photos::RecordMap{{id, record}, {tif, tif_record}});
  const fs::path viewer = entry("viewer.desktop", "Viewer");
  const fs::path gone = entry("gone.desktop", "Gone");
  const std::string viewer_id = parse_json(add(viewer).body).value()["app"]["id"];
  const std::string gone_id = parse_json(add(gone).body).value()["app"]["id"];
  // Removing the file after adding leaves the entry in the list while its file is gone.
  fs::remove(gone);

  struct Case {
    std::string body;
    long status;
    std::string reply;
  };
  const std::string unknown_photo = "p_ffff456789abcdef01234567";
  // The unknown photo is reported even with a malformed app id, which shows the photo is checked
  // before the application.
  const Case cases[] = {
      {R"({"appId":")" + viewer_id + R"("})", 400, R"({"error":"bad_request"})"},
      {R"({"id":")" + unknown_photo + R"(","appId":"bad"})", 404, R"({"error":"missing"})"},
      {R"({"id":")" + tif + R"(","appId":")" + viewer_id + R"("})", 404, R"({"error":"missing"})"},
      {R"({"id":")" + id + R"(","appId":"a_0123456789abcde"})", 404, R"({"error":"app_gone"})"},
      {R"({"id":")" + id + R"(","appId":"a_0123456789abcdef"})", 404, R"({"error":"app_gone"})"},
      {R"({"id":")" + id + R"(","appId":")" + gone_id + R"("})", 404, R"({"error":"app_gone"})"},
      {R"({"id":")" + id + R"(","appId":")" + viewer_id + R"("})", 200, R"({"ok":true})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto result = post("open-with", c.body);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.reply);
  }
  // Only the successful case reached the launcher, with the entry path and the photo's file in the
  // user folder.
  EXPECT_EQ(h->launcher().launched(), (std::vector<RecordingLauncher::Launch>{{viewer, user / "photo.jpg"}}));
  // A failing launcher turns the otherwise successful request into an io error.
  h->launcher().fails = true;
  EXPECT_EQ(post("open-with", cases[6].body).body, R"({"error":"io"})");

  // The deleted application is left out of the list but stays in it.
  EXPECT_EQ(get("apps").body, R"({"apps":[{"id":")" + viewer_id + R"(","name":"Viewer"}]})");
  EXPECT_NE(saved_apps().find(gone_id), std::string::npos);
}

// Malformed bodies are refused before anything is saved. Removing an unknown but well-formed id
// still answers ok and rewrites the file from the in-memory list, so the deleted file comes back
// holding the viewer. Removing the viewer then leaves an empty list saved as [].
TEST_F(AppsRoutes, RemoveTakesOutEveryEntryOfTheIdAndAlwaysSaves) {
  start();
  const fs::path viewer = entry("viewer.desktop", "Viewer");
  const std::string viewer_id = parse_json(add(viewer).body).value()["app"]["id"];
  for (const std::string body : {R"({})", R"({"appId":7})", R"({"appId":"a_0123"})", R"([])"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(post("apps/remove", body).body, R"({"error":"bad_request"})");
  }
  fs::remove(h->data_dir() / "photo-apps.json");
  EXPECT_EQ(post("apps/remove", R"({"appId":"a_0123456789abcdef"})").body, R"({"ok":true})");
  EXPECT_NE(saved_apps().find(viewer_id), std::string::npos);
  EXPECT_EQ(post("apps/remove", R"({"appId":")" + viewer_id + R"("})").body, R"({"ok":true})");
  EXPECT_EQ(saved_apps(), "[]");
  EXPECT_EQ(get("apps").body, R"({"apps":[]})");
}

// Each run starts with a prepared photo-apps.json. The well-formed list is loaded as one entry and
// left in place. An object, an entry without a path, or a text behind a byte order mark loads as
// no entries and is moved unchanged to photo-apps.json.bad.
TEST_F(AppsRoutes, TheListIsLoadedAtStartUpAndABrokenFileIsSetAside) {
  const std::string kept = R"([{"id":"a_0000000000000001","name":"Old","path":"/nowhere.desktop"}])";
  for (const std::string& text : {kept, std::string(R"({"apps":[]})"), std::string(R"([{"id":"i","name":"n"}])"),
                                  "\xEF\xBB\xBF" + kept}) {
    SCOPED_TRACE(text);
    HarnessOptions options;
    options.prepare = [&](const fs::path& data_dir) { std::ofstream(data_dir / "photo-apps.json") << text; };
    start({}, options);
    EXPECT_EQ(h->state().api.photos.apps.entries.size(), text == kept ? 1u : 0u);
    EXPECT_EQ(saved_apps(), text == kept ? text : "(none)");
    const auto bad = read_file(h->data_dir() / "photo-apps.json.bad");
    EXPECT_EQ(bad ? *bad : "(none)", text == kept ? "(none)" : text);
    // Even the loaded entry is absent from the listing, since its /nowhere.desktop file does not
    // exist.
    EXPECT_EQ(get("apps").body, R"({"apps":[]})");
  }
  // When no list file was prepared, starting up creates none.
  start(std::nullopt);
  EXPECT_FALSE(fs::exists(h->data_dir() / "photo-apps.json"));
}

}  // namespace
}  // namespace velumora::test
