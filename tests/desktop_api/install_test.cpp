/*
 * Tests the desktop install API: the HTTP routes under /__desktop/install, the path helpers, the
 * mode report, the search for an old install, and the install and uninstall procedures. Route
 * tests drive a Harness server and set its run mode directly between requests. Helper tests run
 * case tables and tag each check with SCOPED_TRACE. The FakeWindows fixture points LOCALAPPDATA,
 * APPDATA, USERPROFILE and PATH into a temporary folder whose reg.exe and powershell.exe are shell
 * scripts that log every call, so tests compare exact command lines, files left on disk and error
 * codes. Every environment change is undone by a ScopedEnv when its scope ends.
 */
#include "desktop_api/install.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <fstream>

#include "base/files.h"
#include "config/app_identity.h"
#include "config/build_constants.h"
#include "desktop_api/install_paths.h"
#include "desktop_api/windows_tools.h"
#include "support/harness.h"
#include "support/temp_dir.h"

namespace velumora::desktop_api {
namespace {

namespace fs = std::filesystem;
using test::Harness;
using test::HttpRequest;

// Sets (or, with none, unsets) an environment variable for its lifetime.
class ScopedEnv {
 public:
  // The old value is copied into old_ before set runs, so restoring it does not rely on the getenv
  // pointer after the environment has changed. When the variable was unset, old_ stays empty and
  // the destructor unsets it again.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    set(value);
  }
  ~ScopedEnv() { set(old_); }
  // Copying is deleted so that two objects can never restore the same variable twice, each with
  // its own saved value.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // An empty optional unsets the variable, while an empty string sets it to "". Tests rely on the
  // difference, for example between a missing LOCALAPPDATA and an empty one. The overwrite flag 1
  // replaces any existing value.
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Only the pointer is kept, so the name must outlive the object. Every caller here passes a
  // string literal.
  const char* name_;
  std::optional<std::string> old_;
};

// Parent folders are created first, so tests can write deep paths in one call. trunc replaces
// earlier content, and the temporary stream is flushed and closed at the end of the statement.
void write_text(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// Builds the exact body that the mode route returns in app mode, with keys in sorted order.
// language is pasted in as raw JSON text, so callers pass either null or a quoted string. The data
// folder goes through json_text so that its characters are escaped.
std::string mode_text(const std::string& data_dir, const std::string& language) {
  return R"({"dataDir":)" + json_text(Json(data_dir)) +
         R"(,"installDir":"","installedVersion":null,"language":)" + language +
         R"(,"libraryOutside":null,"mode":"app","oldNsis":false,"version":")" + std::string(config::kVersion) + R"("})";
}

TEST(InstallRoutes, ModeDescribesTheNormalRun) {
  // LOCALAPPDATA is unset so that installDir stays empty and oldNsis stays false, whatever the
  // host machine holds.
  ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
  Harness h;
  const std::string data_dir = h.data_dir().string();
  // A library folder outside the data folder counts only when uninstalling.
  write_text(h.data_dir() / "folders.json", R"({"f1":"/elsewhere/photos"})");
  struct Case {
    std::optional<std::string> settings;  // none: no settings.json
    std::string language;                  // JSON text of "language"
  };
  // The fourth case shows that the flat dotted key wins over the nested object. A non-string or
  // null language, a non-object file and truncated JSON each give null. libraryOutside stays null
  // even when settings name f1, because the mode is app.
  const Case cases[] = {
      {std::nullopt, "null"},
      {R"({"general.language":"en","storage.libraryFolder":"f1"})", R"("en")"},
      {R"({"general":{"language":"vi"}})", R"("vi")"},
      {R"({"general.language":"en","general":{"language":"vi"}})", R"("en")"},
      {R"({"general":{"language":5}})", "null"},
      {R"({"general.language":null})", "null"},
      {R"(["general.language"])", "null"},
      {R"({"general.language":)", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings.value_or("(none)"));
    // Each case overwrites or deletes settings.json, so no case sees text left over from the
    // previous one.
    if (c.settings) {
      write_text(h.data_dir() / "settings.json", *c.settings);
    } else {
      fs::remove(h.data_dir() / "settings.json");
    }
    // Results change from case to case within one Harness, which shows that the route reads the
    // files again on each request.
    const auto result = h.get("/__desktop/install/mode");
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, mode_text(data_dir, c.language));
  }
}

// In app mode every action route answers 409 "mode". Routes used with the wrong method answer 405,
// and unknown names answer 404. Names are matched exactly: case matters and a trailing slash is
// not accepted.
TEST(InstallRoutes, RefuseWrongModesMethodsAndNames) {
  Harness h;
  int exits = 0;
  // Counting exit requests proves that a refused install/quit never reaches request_exit.
  h.state().api.request_exit = [&exits] { ++exits; };
  const std::string mode = R"({"ok":false,"reason":"mode"})";
  const std::string method = R"({"error":"method_not_allowed"})";
  const std::string not_found = R"({"error":"not_found"})";
  struct Case {
    std::string method;
    std::string route;
    std::optional<std::string> body;
    long status;
    std::string reply;
  };
  // The HEAD case expects an empty body, because HEAD replies carry headers only.
  const Case cases[] = {
      {"POST", "install/run", R"({"desktopShortcut":true})", 409, mode},
      {"POST", "install/run", "not json", 409, mode},
      {"POST", "install/run", std::nullopt, 409, mode},
      {"POST", "install/uninstall", R"({"removeData":true})", 409, mode},
      {"POST", "install/uninstall", "[]", 409, mode},
      {"POST", "install/quit", "{}", 409, mode},
      {"GET", "install/run", std::nullopt, 405, method},
      {"GET", "install/uninstall", std::nullopt, 405, method},
      {"GET", "install/quit", std::nullopt, 405, method},
      {"POST", "install/mode", "{}", 405, method},
      {"PUT", "install/mode", "{}", 405, method},
      {"HEAD", "install/mode", std::nullopt, 405, ""},
      {"GET", "install/x", std::nullopt, 404, not_found},
      {"POST", "install/x", "{}", 404, not_found},
      {"GET", "install/", std::nullopt, 404, not_found},
      {"GET", "install/Mode", std::nullopt, 404, not_found},
      {"GET", "install/mode/", std::nullopt, 404, not_found},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.route);
    const auto result = h.request(HttpRequest{c.method, "/__desktop/" + c.route, {}, c.body});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.reply);
  }
  EXPECT_EQ(exits, 0);
}

TEST(InstallRoutes, RunRefusesBeforeReadingAHugeBody) {
  Harness h;
  // A raw socket is used so the declared body can be withheld. Because Harness is bypassed, the
  // Host and session cookie headers are written by hand.
  test::RawConnection raw(h.port());
  // The body never comes: an answer proves that nothing waited for it.
  raw.send("POST /__desktop/install/run HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) +
           "\r\nCookie: " + h.session_cookie() + "\r\nContent-Length: 1000000000000\r\n\r\n");
  const std::string response = raw.read_response();
  EXPECT_TRUE(response.starts_with("HTTP/1.1 409")) << response;
  // The reply must end with the JSON right after the blank line, so nothing else is written after
  // the headers.
  EXPECT_TRUE(response.ends_with("\r\n\r\n{\"ok\":false,\"reason\":\"mode\"}")) << response;
}

// In install mode, run needs an object whose boolean key is spelled exactly desktopShortcut, or it
// answers 400. With a valid body but no LOCALAPPDATA it answers 500 "mode". In uninstall mode,
// uninstall needs a boolean removeData, and without LOCALAPPDATA the place check fails with 500
// "path". A route that belongs to the other mode answers 409. quit answers 200 in both modes.
TEST(InstallRoutes, MapOutcomesInTheOtherModes) {
  ScopedEnv no_local("LOCALAPPDATA", std::nullopt);
  Harness h;
  int exits = 0;
  h.state().api.request_exit = [&exits] { ++exits; };
  struct Case {
    RunMode mode;
    std::string route;
    std::optional<std::string> body;
    long status;
    std::string reply;
    int exits;  // exit requests after this case, counted from the start
  };
  const std::string bad_request = R"({"ok":false,"reason":"bad_request"})";
  // The exits column is cumulative: 1 after the install-mode quit, 2 after the uninstall-mode
  // quit.
  const Case cases[] = {
      {RunMode::kInstall, "install/run", std::nullopt, 400, bad_request, 0},
      {RunMode::kInstall, "install/run", "not json", 400, bad_request, 0},
      {RunMode::kInstall, "install/run", R"({"desktopShortcut":"true"})", 400, bad_request, 0},
      {RunMode::kInstall, "install/run", R"({"DesktopShortcut":true})", 400, bad_request, 0},
      // Without LOCALAPPDATA there is no install folder.
      {RunMode::kInstall, "install/run", R"({"desktopShortcut":false})", 500, R"({"ok":false,"reason":"mode"})", 0},
      {RunMode::kInstall, "install/uninstall", R"({"removeData":true})", 409, R"({"ok":false,"reason":"mode"})", 0},
      {RunMode::kUninstall, "install/uninstall", "{}", 400, bad_request, 0},
      {RunMode::kUninstall, "install/uninstall", R"({"removeData":1})", 400, bad_request, 0},
      {RunMode::kUninstall, "install/uninstall", R"({"removeData":false})", 500, R"({"ok":false,"reason":"path"})", 0},
      {RunMode::kUninstall, "install/run", R"({"desktopShortcut":true})", 409, R"({"ok":false,"reason":"mode"})", 0},
      {RunMode::kInstall, "install/quit", std::nullopt, 200, R"({"ok":true})", 1},
      {RunMode::kUninstall, "install/quit", std::nullopt, 200, R"({"ok":true})", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.route + " " + std::string(run_mode_text(c.mode)) + " " + c.body.value_or("(none)"));
    // Start-up fixes the mode; the harness always starts in app mode, so it
    // is set here while no request runs.
    h.state().api.install.mode = c.mode;
    const auto result = h.request(HttpRequest{"POST", "/__desktop/" + c.route, {}, c.body});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.reply);
    EXPECT_EQ(exits, c.exits);
  }
  // The mode route reflects the mode field as it is when the request runs.
  h.state().api.install.mode = RunMode::kUninstall;
  EXPECT_NE(h.get("/__desktop/install/mode").body.find(R"("mode":"uninstall")"), std::string::npos);
}

// powershell_quote doubles the ASCII apostrophe and the typographic single quotes U+2018, U+2019,
// U+201A and U+201B. Double quotes, dollar signs and other text pass unchanged. A text that tries
// to end the string and append a command therefore stays one literal.
TEST(PowershellQuote, DoublesEverySingleQuote) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"C:\\Users\\Lan\\Velumora", "C:\\Users\\Lan\\Velumora"},
      {"C:\\Users\\O'Brien\\Velumora.lnk", "C:\\Users\\O''Brien\\Velumora.lnk"},
      {"'", "''"},
      {"''", "''''"},
      {"x');Remove-Item C:\\ -Recurse;('", "x'');Remove-Item C:\\ -Recurse;(''"},
      {"O\u2019Brien", "O\u2019\u2019Brien"},
      {"\u2018a\u201Ab\u201B", "\u2018\u2018a\u201A\u201Ab\u201B\u201B"},
      {"\u201Cdouble\u201D", "\u201Cdouble\u201D"},
      {"Ảnh \"x\" $env:TEMP", "Ảnh \"x\" $env:TEMP"},
  };
  for (const auto& [text, quoted] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(powershell_quote(text), quoted);
  }
}

// to_windows_path turns every slash into a backslash and drops trailing separators, so "/" and ""
// both give "". It lowercases with full Unicode rules: final sigma by context, a
// one-to-two-character mapping for dotted capital I, titlecase to lowercase, and capital sharp s.
// The invalid byte 0xFF becomes U+FFFD.
TEST(ToWindowsPath, MakesTheComparisonForm) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"/", ""},
      {"/home/lan/Photos", "\\home\\lan\\photos"},
      {"/home/lan/Photos///", "\\home\\lan\\photos"},
      {"C:\\Users\\LAN\\", "c:\\users\\lan"},
      {"C:/Users\\Lan/\\", "c:\\users\\lan"},
      {"/ẢNH/ÄÖÜ", "\\ảnh\\äöü"},
      {"/ΟΔΟΣ", "\\οδος"},            // final sigma by context
      {"/İstanbul", "\\i\u0307stanbul"},  // full mapping: two characters
      {"/ǅ/ẞ", "\\ǆ\\ß"},
      {"/A\xFF" "B", "\\a\uFFFDb"},
  };
  for (const auto& [path, form] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(to_windows_path(path), form);
  }
}

// The folder must be a direct child of the parent. Parents compare without regard to case, but a
// given name must match exactly, and with no name any child is accepted. A trailing separator is
// tolerated. Any "." or ".." component, a relative path, an empty value, or a folder equal to its
// parent is refused, and that includes "/" as both.
TEST(IsRemovableFolder, AcceptsOnlyTheExpectedPlace) {
  const std::string local = "/home/lan/AppData/Local";
  struct Case {
    std::string folder;
    std::string parent;
    std::optional<std::string_view> name;
    bool removable;
  };
  const Case cases[] = {
      {local + "/Velumora", local, "Velumora", true},
      {local + "/Velumora/", local, "Velumora", true},
      {"/HOME/lan/appdata/LOCAL/Velumora", local, "Velumora", true},  // parents compare case-insensitively
      {local + "/Velumora", local + "/", "Velumora", true},
      {local + "/Other", local, std::nullopt, true},
      {"/Velumora", "/", "Velumora", true},
      {local + "/velumora", local, "Velumora", false},  // the name is case-sensitive
      {local + "/Velumora.old", local, "Velumora", false},
      {local + "/Programs/Velumora", local, "Velumora", false},
      {"/home/lan/AppData/Velumora", local, "Velumora", false},
      {local, local, std::nullopt, false},
      {local + "/./Velumora", local, "Velumora", false},
      {local + "/x/../Velumora", local, "Velumora", false},
      {local + "/Velumora", local + "/.", "Velumora", false},
      {"/home/lan/AppData/Velumora", local + "/..", "Velumora", false},
      {"home/lan/AppData/Local/Velumora", "home/lan/AppData/Local", "Velumora", false},
      {local + "/Velumora", "home/lan/AppData/Local", "Velumora", false},
      {"", local, std::nullopt, false},
      {local + "/Velumora", "", std::nullopt, false},
      {"/", "/", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder + " in " + c.parent);
    EXPECT_EQ(is_removable_folder(c.folder, c.parent, c.name), c.removable);
  }
}

// The paths are resolved through links, "..", and trailing slashes. A missing path or a dangling
// link is never the same as anything, not even itself. Each pair is checked in both orders to
// prove the result does not depend on argument order.
TEST(SamePath, ResolvesLinksAndRefusesMissingPaths) {
  test::TempDir dir;
  fs::create_directories(dir / "a" / "b");
  write_text(dir / "a" / "f", "x");
  fs::create_directory_symlink(dir / "a", dir / "link");
  // The link target is never created, so the dangling link stays dangling for every case.
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  struct Case {
    fs::path first;
    fs::path second;
    bool same;
  };
  const Case cases[] = {
      {dir / "a", dir / "a", true},
      {dir / "link", dir / "a", true},
      {dir / "link" / "f", dir / "a" / "f", true},
      {dir / "a" / "b" / "..", dir / "a", true},
      {dir / "a/", dir / "a", true},
      {dir / "a", dir / "a" / "b", false},
      {dir / "a" / "f", dir / "a", false},
      {dir / "missing", dir / "missing", false},
      {dir / "dangling", dir / "dangling", false},
      {dir / "a", dir / "missing", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first.string() + " vs " + c.second.string());
    EXPECT_EQ(same_path(c.first, c.second), c.same);
    EXPECT_EQ(same_path(c.second, c.first), c.same);
  }
}

// libraryOutside is filled only in uninstall mode. The storage.libraryFolder id, flat or nested,
// is looked up in folders.json. The path is reported verbatim when it is not strictly inside the
// data folder, compared without regard to case or separator, and the data folder itself counts as
// outside. An empty path, a non-string value, an unknown id, a non-object or malformed JSON all
// give null.
TEST(InstallModeInfo, ReportsALibraryOutsideTheDataFolderWhenUninstalling) {
  test::TempDir dir;
  const fs::path data = dir / "Data";
  const std::string data_text = data.string();
  std::string data_upper = data_text;
  // An upper-case copy of the data path checks that containment ignores case.
  for (char& ch : data_upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  struct Case {
    std::string settings;
    std::string folders;
    Json outside;
  };
  const std::string flat = R"({"storage.libraryFolder":"f1"})";
  // Builds {"f1": path} through json_text, so backslashes and non-ASCII text are escaped
  // correctly.
  const auto folders_with = [](const std::string& path) { return json_text(Json{{"f1", path}}); };
  const Case cases[] = {
      {flat, folders_with(data_text + "/Library"), nullptr},
      {flat, folders_with(data_upper + "/library/2024"), nullptr},  // inside, in another case
      {flat, folders_with(data_text + "\\Library"), nullptr},
      {flat, folders_with(data_text + "-old/Library"), Json(data_text + "-old/Library")},
      {flat, folders_with(data_text), Json(data_text)},  // the data folder itself is not inside it
      {flat, folders_with("/mnt/Ảnh/../Thư viện/"), Json("/mnt/Ảnh/../Thư viện/")},
      {R"({"storage":{"libraryFolder":"f1"}})", folders_with("D:\\Photos"), Json("D:\\Photos")},
      {flat, folders_with(""), nullptr},
      {flat, R"({"f1":5})", nullptr},
      {flat, R"({"f2":"/mnt/photos"})", nullptr},
      {flat, R"(["/mnt/photos"])", nullptr},
      {flat, R"({"f1":"/mnt/photos")", nullptr},
      {R"({"storage.libraryFolder":""})", R"({"":"/mnt/photos"})", nullptr},
      {R"({"storage.libraryFolder":["f1"]})", folders_with("/mnt/photos"), nullptr},
      {R"({"storage.libraryFolder":"f1")", folders_with("/mnt/photos"), nullptr},
      {"", folders_with("/mnt/photos"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings + " " + c.folders);
    write_text(data / "settings.json", c.settings);
    write_text(data / "folders.json", c.folders);
    for (RunMode mode : {RunMode::kApp, RunMode::kInstall, RunMode::kUninstall}) {
      // The context fields run in this order: install folder, data folder, config folder, id,
      // mode. The same files are checked under all three modes.
      const Json info = install_mode_info(InstallContext{{}, data, {}, "com.velumora.desktop", mode});
      EXPECT_EQ(info["libraryOutside"], mode == RunMode::kUninstall ? c.outside : Json(nullptr));
      EXPECT_EQ(info["mode"], run_mode_text(mode));
    }
  }
}

// find_old_install looks directly under LOCALAPPDATA for a folder holding both program files,
// following links but rejecting folders and dangling links. It gives nothing when LOCALAPPDATA is
// missing or empty, or when that folder is the install folder itself, even when reached through a
// link.
TEST(FindOldInstall, NeedsBothProgramFilesOutsideTheInstallFolder) {
  test::TempDir dir;
  const fs::path old = dir / "Velumora";
  const fs::path install_dir = dir / "Programs" / "Velumora";
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::optional<std::string> local;  // LOCALAPPDATA
    fs::path install_dir;
    bool found;
  };
  // Writes both files that mark an old install. The first write also creates the folder.
  const auto both = [&] {
    write_text(old / "velumora.exe", "x");
    write_text(old / "uninstall.exe", "x");
  };
  const Case cases[] = {
      {"both files", both, dir.path().string(), install_dir, true},
      {"no LOCALAPPDATA", both, std::nullopt, install_dir, false},
      {"empty LOCALAPPDATA", both, "", install_dir, false},
      {"only the program", [&] { write_text(old / "velumora.exe", "x"); }, dir.path().string(), install_dir, false},
      {"uninstaller is a folder",
       [&] {
         write_text(old / "velumora.exe", "x");
         fs::create_directories(old / "uninstall.exe");
       },
       dir.path().string(), install_dir, false},
      {"program is a link to a file",
       [&] {
         write_text(dir / "real.exe", "x");
         fs::create_directories(old);
         fs::create_symlink(dir / "real.exe", old / "velumora.exe");
         write_text(old / "uninstall.exe", "x");
       },
       dir.path().string(), install_dir, true},
      {"program is a dangling link",
       [&] {
         fs::create_directories(old);
         fs::create_symlink(dir / "missing.exe", old / "velumora.exe");
         write_text(old / "uninstall.exe", "x");
       },
       dir.path().string(), install_dir, false},
      {"it is the install folder", both, dir.path().string(), old, false},
      {"it is the install folder through a link",
       [&] {
         both();
         fs::create_directory_symlink(old, dir / "alias");
       },
       dir.path().string(), dir / "alias", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each prepare only adds files, so the old folder and the alias are cleared first to isolate
    // the cases.
    fs::remove_all(old);
    fs::remove(dir / "alias");
    c.prepare();
    // This ScopedEnv ends with the loop body, so each case restores the previous LOCALAPPDATA
    // before the next one sets its own.
    ScopedEnv local("LOCALAPPDATA", c.local);
    const auto found = find_old_install(c.install_dir);
    EXPECT_EQ(found.has_value(), c.found);
    if (found) {
      EXPECT_EQ(*found, old);
    }
    // oldNsis follows the search result in install mode, but it is false in uninstall mode even
    // when an old install exists.
    const Json info = install_mode_info(InstallContext{c.install_dir, dir / "data", {}, "id", RunMode::kInstall});
    EXPECT_EQ(info["oldNsis"], c.found);
    EXPECT_EQ(install_mode_info(InstallContext{c.install_dir, dir / "data", {}, "id", RunMode::kUninstall})["oldNsis"],
              false);
  }
}

// The Start Menu folder is built under APPDATA and the desktop under USERPROFILE. Without APPDATA
// the Start Menu path is left relative, and an empty USERPROFILE gives no desktop at all. The
// inner block restores both variables before the second pair is set.
TEST(ShortcutPaths, FollowTheEnvironment) {
  {
    ScopedEnv appdata("APPDATA", "/home/lan/AppData/Roaming");
    ScopedEnv profile("USERPROFILE", "/home/lan");
    const ShortcutFolders folders = shortcut_paths();
    EXPECT_EQ(folders.start_menu, fs::path("/home/lan/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"));
    EXPECT_EQ(folders.desktop, fs::path("/home/lan/Desktop"));
  }
  ScopedEnv appdata("APPDATA", std::nullopt);
  ScopedEnv profile("USERPROFILE", "");
  const ShortcutFolders folders = shortcut_paths();
  EXPECT_EQ(folders.start_menu, fs::path("Microsoft/Windows/Start Menu/Programs"));
  EXPECT_EQ(folders.desktop, std::nullopt);
}

// install_app answers "mode" in any mode but install, and also when there is no install folder and
// no LOCALAPPDATA. uninstall_app answers "mode" outside uninstall mode. Otherwise it answers
// "path" unless the install folder is exactly the expected child of LOCALAPPDATA's Programs
// folder, matched by name case and free of "..", under an absolute LOCALAPPDATA.
TEST(InstallProcedures, RefuseTheWrongModeOrPlace) {
  const std::string local = "/home/lan/AppData/Local";
  const fs::path install_dir = local + "/Programs/Velumora";
  struct Case {
    std::string name;
    bool install;  // install_app, else uninstall_app
    RunMode mode;
    fs::path install_dir;
    std::optional<std::string> local;
    std::string code;
  };
  const Case cases[] = {
      {"install in app mode", true, RunMode::kApp, install_dir, local, "mode"},
      {"install in uninstall mode", true, RunMode::kUninstall, install_dir, local, "mode"},
      {"install without a folder", true, RunMode::kInstall, {}, std::nullopt, "mode"},
      {"uninstall in app mode", false, RunMode::kApp, install_dir, local, "mode"},
      {"uninstall in install mode", false, RunMode::kInstall, install_dir, local, "mode"},
      {"uninstall without LOCALAPPDATA", false, RunMode::kUninstall, install_dir, std::nullopt, "path"},
      {"uninstall with empty LOCALAPPDATA", false, RunMode::kUninstall, install_dir, "", "path"},
      {"uninstall of another LOCALAPPDATA", false, RunMode::kUninstall, install_dir, "/home/eve/AppData/Local",
       "path"},
      {"uninstall without a folder", false, RunMode::kUninstall, {}, local, "path"},
      {"uninstall of a lower-case name", false, RunMode::kUninstall, local + "/Programs/velumora", local, "path"},
      {"uninstall outside Programs", false, RunMode::kUninstall, local + "/Velumora", local, "path"},
      {"uninstall through ..", false, RunMode::kUninstall, local + "/Programs/x/../Velumora", local, "path"},
      {"uninstall with a relative LOCALAPPDATA", false, RunMode::kUninstall, "AppData/Local/Programs/Velumora",
       "AppData/Local", "path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("LOCALAPPDATA", c.local);
    // Every case fails before any file is touched, so the fixed data folder is never created.
    const InstallContext context{c.install_dir, "/home/lan/data", {}, "com.velumora.desktop", c.mode};
    if (c.install) {
      const auto result = install_app(context, true);
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().code, c.code);
    } else {
      const auto result = uninstall_app(context, true);
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().code, c.code);
    }
  }
}

// A per-user Windows environment in a temporary folder, whose "reg.exe" and
// "powershell.exe" are scripts that record their arguments (one call a
// line, tab-separated) and fail when an argument equals FAKE_TOOLS_FAIL.
class FakeWindows : public ::testing::Test {
 protected:
  // The script logs the tool's base name ($0 with its directory stripped), then each argument
  // preceded by a tab, one line per call. It exits 1 if any argument equals FAKE_TOOLS_FAIL.
  // Members are set up before this body runs, so bin and the environment are already in place.
  // owner_all makes the scripts executable.
  FakeWindows() {
    fs::create_directories(bin);
    for (const char* tool : {"reg.exe", "powershell.exe"}) {
      write_text(bin / tool,
                 "#!/bin/sh\n"
                 "{ printf '%s' \"${0##*/}\"; for a in \"$@\"; do printf '\\t%s' \"$a\"; done; printf '\\n'; }"
                 " >> \"$FAKE_TOOLS_LOG\"\n"
                 "for a in \"$@\"; do [ \"$a\" = \"$FAKE_TOOLS_FAIL\" ] && exit 1; done\n"
                 "exit 0\n");
      fs::permissions(bin / tool, fs::perms::owner_all);
    }
  }

  // When no tool has run, the log does not exist, the stream fails at once and the result is
  // empty.
  std::vector<std::string> calls() const {
    std::ifstream in(log);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // The lines of folder/"shell.log" without their time stamps.
  static std::vector<std::string> shell_log_messages(const fs::path& folder) {
    std::ifstream in(folder / "shell.log");
    std::vector<std::string> messages;
    // For a line with no space, find returns npos, and npos + 1 wraps to 0, so the whole line is
    // kept.
    for (std::string line; std::getline(in, line);) messages.push_back(line.substr(line.find(' ') + 1));
    return messages;
  }

  // Joins the arguments with tabs, with no leading tab, in the same shape as a log line.
  static std::string call(std::initializer_list<std::string_view> argv) {
    std::string line;
    for (std::string_view arg : argv) line += (line.empty() ? "" : "\t") + std::string(arg);
    return line;
  }

  InstallContext context(RunMode mode) const {
    // Install, data and config folders sit where a per-user install would put them. The data and
    // config folders are named after the id.
    return InstallContext{local / "Programs" / "Velumora", local / kId, roaming / kId, std::string(kId), mode};
  }

  static constexpr std::string_view kId = "com.velumora.desktop";
  static constexpr std::string_view kKey = R"(HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velumora)";
  test::TempDir dir;
  // An apostrophe in the user's folder shows the quoting in every script.
  const fs::path user = dir / "O'Brien";
  // The apostrophe is doubled the way powershell_quote does it, because the expected scripts embed
  // the user folder inside single-quoted strings.
  const std::string quoted_user = dir.path().string() + "/O''Brien";
  const fs::path local = user / "AppData" / "Local";
  const fs::path roaming = user / "AppData" / "Roaming";
  const fs::path start_menu_lnk = roaming / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Velumora.lnk";
  const fs::path desktop_lnk = user / "Desktop" / "Velumora.lnk";
  const fs::path bin = dir / "bin";
  const fs::path log = dir / "tools.log";
  // The members are destroyed in reverse order, so every variable is restored before the TempDir
  // member, declared first, is removed. PATH holds only bin, so only the fake tools can be found.
  ScopedEnv local_env{"LOCALAPPDATA", local.string()};
  ScopedEnv appdata_env{"APPDATA", roaming.string()};
  ScopedEnv profile_env{"USERPROFILE", user.string()};
  // "(nothing)" matches no argument that the procedures pass, so by default every tool call
  // succeeds.
  ScopedEnv path_env{"PATH", bin.string()};
  ScopedEnv log_env{"FAKE_TOOLS_LOG", log.string()};
  ScopedEnv fail_env{"FAKE_TOOLS_FAIL", "(nothing)"};
};

// This install has no desktop shortcut, so the old desktop shortcut is deleted and only the Start
// Menu shortcut is made. The old install folder is removed, and shell.log is never created because
// nothing failed.
TEST_F(FakeWindows, InstallCopiesRegistersAndRemovesThePreviousInstallation) {
  write_text(local / "Velumora" / "velumora.exe", "old");
  write_text(local / "Velumora" / "uninstall.exe", "old");
  write_text(local / "Velumora" / "sub" / "notes.txt", "old");
  write_text(desktop_lnk, "old shortcut");
  const InstallContext install = context(RunMode::kInstall);
  const fs::path target = install.install_dir / "Velumora.exe";

  ASSERT_TRUE(install_app(install, false).ok());

  const auto copy = read_file(target);
  ASSERT_TRUE(copy.ok());
  // The copy must equal /proc/self/exe byte for byte, so install copies the running executable.
  EXPECT_TRUE(*copy == *read_file("/proc/self/exe"));
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  // No .new file remains, so the temporary copy has been moved into place.
  EXPECT_FALSE(fs::exists(install.install_dir / "Velumora.exe.new"));
  EXPECT_FALSE(fs::exists(desktop_lnk));
  EXPECT_FALSE(fs::exists(local / "Velumora"));
  EXPECT_TRUE(fs::is_directory(start_menu_lnk.parent_path()));
  EXPECT_FALSE(fs::exists(install.data_dir / "shell.log"));

  const std::string target_text = quoted_user + "/AppData/Local/Programs/Velumora/Velumora.exe";
  const std::string program = target.string();
  // EstimatedSize is the size in KiB, rounded down by integer division: a 2,500,000-byte file
  // gives 2441.
  const std::string size_kib = std::to_string(fs::file_size(target) / 1024);
  const auto add = [&](std::string_view name, std::string_view type, std::string_view data) {
    return call({"reg.exe", "add", kKey, "/v", name, "/t", type, "/d", data, "/f"});
  };
  // The expected order is: shortcut, then the key delete, then ten values, then a delete of the
  // vendor key. That last delete appears only because an old install was found, giving 13 calls
  // here.
  const std::vector<std::string> expected = {
      call({"powershell.exe", "-NoProfile", "-NonInteractive", "-Command",
            "$s=(New-Object -ComObject WScript.Shell).CreateShortcut('" + quoted_user +
                "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Velumora.lnk');$s.TargetPath='" +
                target_text + "';$s.WorkingDirectory='" + quoted_user +
                "/AppData/Local/Programs/Velumora';$s.IconLocation='" + target_text +
                ",0';$s.Description='Velumora';$s.Save()"}),
      call({"reg.exe", "delete", kKey, "/f"}),
      add("DisplayName", "REG_SZ", "Velumora"),
      add("DisplayVersion", "REG_SZ", std::string(config::kVersion)),
      add("Publisher", "REG_SZ", "Tevarin"),
      add("DisplayIcon", "REG_SZ", program + ",0"),
      add("InstallLocation", "REG_SZ", install.install_dir.string()),
      add("UninstallString", "REG_SZ", "\"" + program + "\" --uninstall"),
      add("URLInfoAbout", "REG_SZ", build::kSiteOrigin),
      add("NoModify", "REG_DWORD", "1"),
      add("NoRepair", "REG_DWORD", "1"),
      add("EstimatedSize", "REG_DWORD", size_kib),
      call({"reg.exe", "delete", R"(HKCU\Software\Tevarin\Velumora)", "/f"}),
  };
  EXPECT_EQ(calls(), expected);

  // A second installation copies again and makes both shortcuts.
  fs::remove(log);
  ASSERT_TRUE(install_app(install, true).ok());
  EXPECT_TRUE(*read_file(target) == *copy);
  const auto again = calls();
  // The count is two shortcuts, one delete and ten values, with no vendor delete because the old
  // install is already gone.
  ASSERT_EQ(again.size(), 13u);  // both shortcuts, no previous installation
  // The second logged call is the desktop shortcut, made right after the Start Menu one.
  EXPECT_NE(again[1].find("CreateShortcut('" + quoted_user + "/Desktop/Velumora.lnk')"), std::string::npos);
}

TEST_F(FakeWindows, InstallStopsAtTheFirstRegistryFailure) {
  // The fake tools fail on the URLInfoAbout argument, the seventh value written.
  ScopedEnv fail("FAKE_TOOLS_FAIL", "URLInfoAbout");
  write_text(local / "Velumora" / "velumora.exe", "old");
  write_text(local / "Velumora" / "uninstall.exe", "old");
  const auto result = install_app(context(RunMode::kInstall), true);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, "registry");
  const auto lines = calls();
  ASSERT_EQ(lines.size(), 10u);  // two shortcuts, the deletion, seven values
  EXPECT_NE(lines.back().find("\tURLInfoAbout\t"), std::string::npos);
  EXPECT_TRUE(fs::exists(local / "Velumora" / "velumora.exe"));  // not reached
}

// Failing on -NoProfile makes every PowerShell call fail. Install still succeeds and writes one
// line per shortcut to shell.log in the data folder.
TEST_F(FakeWindows, InstallLogsShortcutsThatCannotBeMade) {
  ScopedEnv fail("FAKE_TOOLS_FAIL", "-NoProfile");
  const InstallContext install = context(RunMode::kInstall);
  ASSERT_TRUE(install_app(install, true).ok());
  const std::vector<std::string> expected = {"không tạo được lối tắt " + start_menu_lnk.string(),
                                             "không tạo được lối tắt " + desktop_lnk.string()};
  EXPECT_EQ(shell_log_messages(install.data_dir), expected);

  // Without the tools at all, as on Linux, the shortcut is logged and the
  // uninstall entry cannot be written.
  ScopedEnv no_tools("PATH", (dir / "empty").string());
  fs::remove(install.data_dir / "shell.log");
  // With desktopShortcut false, only the Start Menu shortcut is attempted and logged. The first
  // reg.exe call cannot start, so the result is "registry".
  const auto result = install_app(install, false);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().code, "registry");
  EXPECT_EQ(shell_log_messages(install.data_dir),
            std::vector<std::string>{"không tạo được lối tắt " + start_menu_lnk.string()});
}

// When the install folder cannot be created because a file sits in its path, the code is "disk".
// When the target is a non-empty folder, the code is "busy". In both cases no .new file remains
// and no tool is run.
TEST_F(FakeWindows, InstallFailsWhenTheTargetCannotBeWritten) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::string code;
  };
  const Case cases[] = {
      {"install folder under a file", [&] { write_text(local / "Programs", "file"); }, "disk"},
      {"target is a folder", [&] { write_text(local / "Programs" / "Velumora" / "Velumora.exe" / "keep", "x"); },
       "busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Everything under LOCALAPPDATA is cleared, so each prepare starts from an empty tree.
    fs::remove_all(local);
    fs::remove(log);
    c.prepare();
    const auto result = install_app(context(RunMode::kInstall), true);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().code, c.code);
    EXPECT_FALSE(fs::exists(local / "Programs" / "Velumora" / "Velumora.exe.new"));
    EXPECT_TRUE(calls().empty());
  }
}

// uninstall_app deletes the shortcuts, runs the registry delete and a process stop, and returns
// the folders to remove while leaving them on disk. The data and config folders are listed only
// with removeData, and only when they sit where the context expects them: directly under
// LOCALAPPDATA and under APPDATA.
TEST_F(FakeWindows, UninstallReportsItsFoldersAndKeepsThem) {
  struct Case {
    std::string name;
    bool remove_data;
    fs::path data_dir;
    fs::path config_dir;
    std::vector<fs::path> folders;
  };
  const InstallContext base = context(RunMode::kUninstall);
  const Case cases[] = {
      {"program only", false, base.data_dir, base.config_dir, {base.install_dir}},
      {"with data", true, base.data_dir, base.config_dir, {base.install_dir, base.data_dir, base.config_dir}},
      {"data elsewhere", true, dir / "elsewhere" / kId, roaming / "other", {base.install_dir}},
      {"data under Programs", true, local / "Programs" / kId, roaming / "x" / kId, {base.install_dir}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(log);
    write_text(base.install_dir / "Velumora.exe", "program");
    write_text(start_menu_lnk, "shortcut");
    write_text(desktop_lnk, "shortcut");
    // The base context is copied, and only the data and config folders change per case.
    InstallContext uninstall = base;
    uninstall.data_dir = c.data_dir;
    uninstall.config_dir = c.config_dir;
    const auto result = uninstall_app(uninstall, c.remove_data);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(*result, c.folders);
    EXPECT_TRUE(fs::exists(base.install_dir / "Velumora.exe"));
    EXPECT_FALSE(fs::exists(start_menu_lnk));
    EXPECT_FALSE(fs::exists(desktop_lnk));
    const std::vector<std::string> expected = {
        call({"reg.exe", "delete", kKey, "/f"}),
        call({"powershell.exe", "-NoProfile", "-NonInteractive", "-Command",
              "Get-Process -ErrorAction SilentlyContinue | Where-Object { $_.Id -ne " + std::to_string(::getpid()) +
                  " -and $_.Path -and $_.Path.StartsWith('" + quoted_user +
                  "/AppData/Local/Programs/Velumora\\', [StringComparison]::OrdinalIgnoreCase) } | Stop-Process "
                  "-Force -ErrorAction SilentlyContinue"}),
    };
    EXPECT_EQ(calls(), expected);
  }
}

}  // namespace
}  // namespace velumora::desktop_api
