// The built program, started as users start it: headless, with a HOME of
// its own, on the fixed port, each test program in a network of its own
// (support/private_network.h).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "base/digest.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "lib/startup.h"
#include "support/abstract_socket.h"
#include "support/file_locks.h"
#include "support/http_client.h"
#include "support/private_network.h"
#include "support/program.h"
#include "support/temp_dir.h"

namespace velumora::test {
namespace {

const std::filesystem::path kProgram = VELUMORA_PROGRAM_PATH;

std::vector<std::string> pool_threads(const Program& program) {
  std::vector<std::string> names;
  for (const auto& name : program.thread_names()) {
    if (name.starts_with("velumora-exp")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Program, StartsHeadlessAndServesTheWebApplication) {
  SKIP_IF_FIXED_PORTS_HELD(47861);
  TempDir home;
  Program program(kProgram, home.path());
  const Launch launch = parse_address(program.first_line());
  ASSERT_EQ(launch.token.size(), 48u) << program.error_output();
  EXPECT_EQ(launch.port, 47861);

  const auto visit = http_get(launch.port, "/__k/" + launch.token);
  EXPECT_EQ(visit.status, 302);
  const std::string cookie = "vmd_" + std::to_string(launch.port) + "=" + launch.token;
  EXPECT_EQ(visit.header("Set-Cookie"), cookie + "; Path=/; HttpOnly; SameSite=Strict");
  const auto page = http_get(launch.port, "/album", {"Cookie: " + cookie});
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_TRUE(page.header("Content-Security-Policy").has_value());
  EXPECT_EQ(http_get(launch.port, "/album").status, 403);

  const auto data = home / ".local/share/com.velumora.desktop";
  EXPECT_TRUE(std::filesystem::is_directory(data / "export-tmp"));

  // The pool: half the processors, at least two, named with their index.
  const auto workers = pool_threads(program);
  const size_t expected = lib::pool_size_for(nullptr, static_cast<unsigned>(::sysconf(_SC_NPROCESSORS_ONLN)));
  ASSERT_EQ(workers.size(), expected);
  EXPECT_EQ(workers.front(), "velumora-expo-0");

  // The token lives only in the window's address.
  const auto proc = std::filesystem::path("/proc") / std::to_string(program.pid());
  EXPECT_FALSE(read_file(proc / "cmdline")->find(launch.token) != std::string::npos);
  EXPECT_FALSE(read_file(proc / "environ")->find(launch.token) != std::string::npos);
  EXPECT_FALSE(found_in_files(home.path(), launch.token));

  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0);
  EXPECT_EQ(program.error_output().find(launch.token), std::string::npos);
}

TEST(Program, LightModeRunsTwoWorkersAndXdgDataHomeIsUsed) {
  TempDir home;
  const auto data = home / "xdg-data" / "com.velumora.desktop";
  std::filesystem::create_directories(data);
  std::ofstream(data / "settings.json") << R"({"performance":{"mode":"light"}})";
  Program program(kProgram, home.path(), {{"XDG_DATA_HOME", (home / "xdg-data").string()}});
  ASSERT_NE(parse_address(program.first_line()).port, 0) << program.error_output();
  EXPECT_EQ(pool_threads(program), (std::vector<std::string>{"velumora-expo-0", "velumora-expo-1"}));
  EXPECT_TRUE(std::filesystem::is_directory(data / "export-tmp"));
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0);
}

TEST(Program, FallsBackToTheNextPortAndSaysSoInTheLog) {
  SKIP_IF_FIXED_PORTS_HELD(47861);
  TempDir home;
  auto squatter = server::HttpServer::bind("127.0.0.1", 47861);
  ASSERT_TRUE(squatter.ok()) << "port 47861 is busy outside the test";
  Program program(kProgram, home.path());
  const Launch launch = parse_address(program.first_line());
  ASSERT_NE(launch.port, 0) << program.error_output();
  EXPECT_NE(launch.port, 47861);
  const auto log = read_file(home / ".local/share/com.velumora.desktop/shell.log");
  ASSERT_TRUE(log.ok());
  EXPECT_TRUE(log->ends_with(" cổng 47861 bận, dùng cổng " + std::to_string(launch.port) +
                             " (album cũ sẽ không thấy)\n"))
      << *log;
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0);
}

// A data file set aside at start-up is told, in shell.log and on the error
// stream, with its new name; an earlier copy is never replaced.
TEST(Program, TellsWhereEveryUnparsableDataFileWent) {
  TempDir home;
  const auto data = home / ".local/share/com.velumora.desktop";
  std::filesystem::create_directories(data);
  struct Case {
    std::string file;
    bool earlier_copy;
  };
  const Case cases[] = {
      {"settings.json", false}, {"folders.json", true},       {"photo-apps.json", false},
      {"photos.json", true},    {"folder-parts.json", false},
  };
  for (const auto& c : cases) {
    std::ofstream(data / c.file) << "{broken";
    if (c.earlier_copy) std::ofstream(data / (c.file + ".bad")) << "earlier";
  }
  Program program(kProgram, home.path());
  ASSERT_NE(parse_address(program.first_line()).port, 0) << program.error_output();
  const auto log = read_file(data / "shell.log");
  ASSERT_TRUE(log.ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string copy = c.file + (c.earlier_copy ? ".bad.2" : ".bad");
    const std::string line = "không đọc được " + (data / c.file).string() + ", đã cất nó sang " + (data / copy).string();
    EXPECT_TRUE(program.wait_for_error_output("[Velumora] " + line + "\n")) << program.error_output();
    EXPECT_NE(log->find(" " + line + "\n"), std::string::npos) << *log;
    const auto moved = read_file(data / copy);
    EXPECT_TRUE(moved.ok() && *moved == "{broken");
    if (c.earlier_copy) {
      const auto earlier = read_file(data / (c.file + ".bad"));
      EXPECT_TRUE(earlier.ok() && *earlier == "earlier");
    }
  }
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0);
}

TEST(Program, InterruptClosesTheWindowAndEnds) {
  TempDir home;
  Program program(kProgram, home.path());
  ASSERT_NE(parse_address(program.first_line()).port, 0) << program.error_output();
  program.signal(SIGINT);
  EXPECT_EQ(program.wait_exit(), 0);
  EXPECT_NE(program.error_output().find("[headless] close main\n"), std::string::npos);
}

HttpResult post_desktop(const Launch& launch, const std::string& route, const std::string& body) {
  return http_request(launch.port, HttpRequest{"POST", "/__desktop/" + route,
                                               {"Cookie: vmd_" + std::to_string(launch.port) + "=" + launch.token},
                                               body});
}

TEST(Program, QuitExitsWithZeroAfterItsDelay) {
  TempDir home;
  Program program(kProgram, home.path());
  const Launch launch = parse_address(program.first_line());
  ASSERT_NE(launch.port, 0) << program.error_output();
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(post_desktop(launch, "quit", "").body, R"({"ok":true})");
  EXPECT_EQ(program.wait_exit(), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(150));
}

TEST(Program, InterruptIsHeldWhileExportingButQuitIsNot) {
  TempDir home;
  Program program(kProgram, home.path());
  const Launch launch = parse_address(program.first_line());
  ASSERT_NE(launch.port, 0) << program.error_output();
  ASSERT_EQ(post_desktop(launch, "busy", R"({"exporting":true})").body, R"({"ok":true})");
  program.signal(SIGINT);
  // Held: the window is raised and the page told, and the program goes on.
  EXPECT_TRUE(program.wait_for_error_output("[headless] unminimize main\n[headless] show main\n"
                                            "[headless] focus main\n[headless] eval main\n"))
      << program.error_output();
  EXPECT_FALSE(program.wait_exit(std::chrono::milliseconds(700)).has_value());
  EXPECT_EQ(post_desktop(launch, "quit", "").body, R"({"ok":true})");
  EXPECT_EQ(program.wait_exit(), 0);
}

TEST(Program, ASecondLaunchBringsTheFirstForwardAndEnds) {
  SKIP_IF_FIXED_PORTS_HELD(47861);
  TempDir home;
  Program first(kProgram, home.path());
  const Launch launch = parse_address(first.first_line());
  ASSERT_NE(launch.port, 0) << first.error_output();
  {
    Program second(kProgram, home.path());
    EXPECT_EQ(second.wait_exit(), 0);
    EXPECT_EQ(second.first_line(std::chrono::milliseconds(100)), "");  // no window, no port
    // It says why it ended, in the menu's language (Vietnamese without a
    // setting), and no more: the first is headless, so no window of it was
    // asked to show itself.
    EXPECT_EQ(second.error_output(), "Velumora đang chạy với thư mục dữ liệu này.\n");
  }
  EXPECT_TRUE(first.wait_for_error_output("[headless] unminimize main\n[headless] show main\n[headless] focus main\n"))
      << first.error_output();
  EXPECT_EQ(post_desktop(launch, "busy", R"({"exporting":false})").status, 200);
  const auto log = read_file(home / ".local/share/com.velumora.desktop/shell.log");
  EXPECT_FALSE(log.ok());  // the second launch bound no port, so it logged nothing

  // A killed instance never blocks the next start.
  first.signal(SIGKILL);
  first.wait_exit();
  Program third(kProgram, home.path());
  EXPECT_EQ(parse_address(third.first_line()).port, 47861) << third.error_output();
  third.signal(SIGTERM);
  EXPECT_EQ(third.wait_exit(), 0);
}

std::vector<std::string> sockets_in(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_socket()) names.push_back(entry.path().filename().string());
  }
  return names;
}

// A data folder whose socket path is too long for a socket address: the
// socket goes to the user's runtime folder when the environment names
// one, else stays in the data folder; never to a name another user could
// take first. Either way a second launch reaches the first.
TEST(Program, ALongDataPathKeepsTheSocketWhereOnlyTheUserReaches) {
  TempDir home;
  const auto data_home = home / std::string(100, 'x');
  const auto data = data_home / "com.velumora.desktop";
  ASSERT_GE((data / "instance.sock").native().size(), sizeof(sockaddr_un::sun_path));
  const auto runtime = home / "run";
  std::filesystem::create_directory(runtime);
  std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
  const UniqueFd squatter = squat_abstract_name(data);
  ASSERT_TRUE(squatter.valid());

  for (const bool with_runtime : {true, false}) {
    SCOPED_TRACE(with_runtime ? "XDG_RUNTIME_DIR set" : "XDG_RUNTIME_DIR unset");
    std::map<std::string, std::string> environment = {{"XDG_DATA_HOME", data_home.string()}};
    if (with_runtime) environment["XDG_RUNTIME_DIR"] = runtime.string();
    Program first(kProgram, home.path(), environment);
    ASSERT_NE(parse_address(first.first_line()).port, 0) << first.error_output();
    if (with_runtime) {
      const auto names = sockets_in(runtime);
      ASSERT_EQ(names.size(), 1u);
      EXPECT_TRUE(names[0].starts_with("velumora-") && names[0].ends_with(".sock")) << names[0];
      EXPECT_TRUE(sockets_in(data).empty());
    } else {
      EXPECT_EQ(sockets_in(data), std::vector<std::string>{"instance.sock"});
      EXPECT_TRUE(sockets_in(runtime).empty());
    }
    {
      Program second(kProgram, home.path(), environment);
      EXPECT_EQ(second.wait_exit(), 0) << second.error_output();
    }
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait_exit(), 0);
    EXPECT_TRUE(sockets_in(runtime).empty());
    EXPECT_TRUE(sockets_in(data).empty());
  }
}

std::string text_or(const std::filesystem::path& path, const std::string& otherwise = "(none)") {
  auto text = read_file(path);
  return text ? *text : otherwise;
}

// A tmpfs at `at` (made when missing) for one test, unmounted when it
// goes; the test program runs in a mount namespace of its own. Null, with
// errno set, where none can be mounted.
struct TmpfsMount {
  std::filesystem::path at;
  ~TmpfsMount() { ::umount2(at.c_str(), MNT_DETACH); }
};
std::unique_ptr<TmpfsMount> mount_tmpfs(const std::filesystem::path& at, const char* options) {
  std::filesystem::create_directories(at);
  if (::mount("tmpfs", at.c_str(), "tmpfs", 0, options) != 0) return nullptr;
  return std::unique_ptr<TmpfsMount>(new TmpfsMount{at});
}

std::string photo_id(int n) {
  char id[32];
  std::snprintf(id, sizeof id, "p_%024x", n);
  return id;
}

HttpResult upload(const Launch& launch, const std::string& id) {
  return post_desktop(launch, "photos/put?id=" + id + "&ext=jpg&last=1", "bytes of " + id);
}

// A data folder on a read-only file system: the program starts without the
// single-instance check (and says so), reads what is there, and a write
// fails by its own rule while the program goes on. Once the folder takes
// writes it still writes none of its data files, and leaves them to a
// later launch, which holds the folder: two programs never write one folder.
TEST(Program, ARunStartedOnAReadOnlyFolderNeverWritesItOnceWritable) {
  TempDir home;
  const auto share = home / ".local/share";
  const auto data = share / "com.velumora.desktop";
  const auto mounted = mount_tmpfs(share, "size=4m");
  if (!mounted) GTEST_SKIP() << "no file system can be mounted here: " << std::strerror(errno);
  std::filesystem::create_directories(data);
  const std::map<std::string, std::string> before = {
      {"settings.json", R"({"general.language":"en"})"},
      {"photos.json", "{broken"},
      {"folders.json", R"({"aaaaaaaaaaaaaaaaaaaaaaaa":"/photos"})"},
  };
  for (const auto& [name, text] : before) std::ofstream(data / name) << text;
  ASSERT_EQ(::mount(nullptr, share.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);

  Program program(kProgram, home.path());
  const Launch launch = parse_address(program.first_line());
  ASSERT_NE(launch.port, 0) << program.error_output();
  // In the menu's language: English, as settings.json asks.
  EXPECT_TRUE(program.wait_for_error_output("Velumora could not write its lock file " +
                                            (data / "instance.lock").string() +
                                            ", so it does not look for another running Velumora and this run saves "
                                            "nothing in its data folder: Read-only file system\n"))
      << program.error_output();
  const std::string cookie = "Cookie: vmd_" + std::to_string(launch.port) + "=" + launch.token;
  EXPECT_EQ(http_get(launch.port, "/__desktop/settings", {cookie}).body, before.at("settings.json"));
  const auto saved = post_desktop(launch, "settings", R"({"general.language":"vi"})");
  EXPECT_EQ(saved.status, 500);
  EXPECT_EQ(saved.body, R"({"error":"io"})");
  // shell.log cannot take why: the error stream does.
  EXPECT_TRUE(program.wait_for_error_output("[Velumora] không lưu " + (data / "settings.json").string() +
                                            ": thư mục dữ liệu không ghi được lúc khởi động, nên lần chạy này không "
                                            "lưu gì vào đó\n"))
      << program.error_output();

  ASSERT_EQ(::mount(nullptr, share.c_str(), nullptr, MS_REMOUNT, nullptr), 0) << std::strerror(errno);
  EXPECT_EQ(post_desktop(launch, "settings", R"({"general.language":"vi"})").body, R"({"error":"io"})");
  EXPECT_EQ(upload(launch, photo_id(1)).body, R"({"error":"io"})");
  for (const auto& [name, text] : before) EXPECT_EQ(text_or(data / name), text) << name;
  EXPECT_FALSE(std::filesystem::exists(data / "anh-goc"));

  // A later launch finds the folder writable and takes it; what it
  // acknowledges stays, whatever the first program is asked meanwhile.
  Program later(kProgram, home.path());
  const Launch holder = parse_address(later.first_line());
  ASSERT_NE(holder.port, 0) << later.error_output();
  EXPECT_EQ(post_desktop(holder, "settings", R"({"general.language":"vi"})").status, 200);
  EXPECT_EQ(upload(holder, photo_id(2)).status, 200);
  EXPECT_EQ(post_desktop(launch, "settings", R"({"general.language":"en"})").status, 500);
  EXPECT_EQ(upload(launch, photo_id(3)).status, 500);
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0);
  later.signal(SIGTERM);
  EXPECT_EQ(later.wait_exit(), 0);
  EXPECT_EQ(text_or(data / "settings.json"), R"({"general.language":"vi"})");
  const auto index = parse_json(text_or(data / "photos.json", ""));
  ASSERT_TRUE(index && index->is_object());
  EXPECT_EQ(index->size(), 1u);
  EXPECT_TRUE(index->contains(photo_id(2)));
  EXPECT_EQ(text_or(data / "photos.json.bad"), "{broken");
}

// The launcher under which root, like any user, is refused what a file's
// permission bits refuse its owner; none for another user.
std::vector<std::string> as_any_user() {
  if (::geteuid() != 0) return {};
  return {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"};
}

// A lock file this user may not write (left by a run as another user) is
// locked for reading: a second launch still finds the first and ends, so
// no upload the first acknowledged is lost. One this user cannot even read
// ends the start, saying why in the menu's language (Vietnamese: none is set).
TEST(Program, ALockFileThisUserCannotWriteStillKeepsOneProgramPerFolder) {
  SKIP_IF_FIXED_PORTS_HELD(47861);
  TempDir home;
  const auto data = home / ".local/share/com.velumora.desktop";
  std::filesystem::create_directories(data);
  const auto lock = data / "instance.lock";
  std::ofstream(lock).close();
  std::filesystem::permissions(lock, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                         std::filesystem::perms::others_read);
  {
    Program first(kProgram, home.path(), {}, as_any_user());
    const Launch launch = parse_address(first.first_line());
    ASSERT_NE(launch.port, 0) << first.error_output();
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(upload(launch, photo_id(n)).status, 200);
    {
      Program second(kProgram, home.path(), {}, as_any_user());
      EXPECT_EQ(second.wait_exit(), 0) << second.error_output();
      EXPECT_EQ(second.first_line(std::chrono::milliseconds(100)), "");
    }
    for (int n = 4; n <= 6; ++n) EXPECT_EQ(upload(launch, photo_id(n)).status, 200);
    EXPECT_EQ(post_desktop(launch, "settings", R"({"a":1})").status, 200);
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait_exit(), 0);
  }
  const auto index = parse_json(text_or(data / "photos.json", ""));
  ASSERT_TRUE(index && index->is_object());
  EXPECT_EQ(index->size(), 6u);
  EXPECT_EQ(text_or(data / "settings.json"), R"({"a":1})");

  std::filesystem::permissions(lock, std::filesystem::perms::none);
  Program refused(kProgram, home.path(), {}, as_any_user());
  EXPECT_EQ(refused.wait_exit(), 1);
  EXPECT_EQ(refused.first_line(std::chrono::milliseconds(100)), "");
  EXPECT_EQ(refused.error_output(), "Velumora không mở được tệp khoá " + lock.string() + ": Permission denied\n");
}

// A data folder with no inode left for the lock file: the start ends and
// says why, rather than run unchecked beside a program that may hold the
// folder once it has room again.
TEST(Program, NoInodeForTheLockFileEndsTheStart) {
  TempDir home;
  const auto share = home / ".local/share";
  const auto data = share / "com.velumora.desktop";
  const auto mounted = mount_tmpfs(share, "size=4m,nr_inodes=16");
  if (!mounted) GTEST_SKIP() << "no file system can be mounted here: " << std::strerror(errno);
  std::filesystem::create_directories(data);
  std::vector<std::filesystem::path> fillers;
  for (int n = 0; n < 64; ++n) {  // 16 inodes: never this many
    const auto filler = share / ("filler-" + std::to_string(n));
    const UniqueFd fd(::open(filler.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) {
      ASSERT_EQ(errno, ENOSPC) << std::strerror(errno);
      break;
    }
    fillers.push_back(filler);
  }
  ASSERT_FALSE(fillers.empty());
  ASSERT_LT(fillers.size(), 64u);
  {
    Program program(kProgram, home.path());
    EXPECT_EQ(program.wait_exit(), 1);
    EXPECT_EQ(program.first_line(std::chrono::milliseconds(100)), "");
    EXPECT_EQ(program.error_output(),
              "Velumora không mở được tệp khoá " + (data / "instance.lock").string() + ": No space left on device\n");
  }
  // With room again, the next start takes the folder.
  for (const auto& filler : fillers) std::filesystem::remove(filler);
  Program program(kProgram, home.path());
  ASSERT_NE(parse_address(program.first_line()).port, 0) << program.error_output();
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0);
}

// The ids in a photos.json; "(unreadable)" when it is not an index.
std::set<std::string> ids_in(const std::filesystem::path& photos_json) {
  const auto index = parse_json(text_or(photos_json, ""));
  if (!index || !index->is_object()) return {"(unreadable)"};
  std::set<std::string> ids;
  for (const auto& [id, record] : index->items()) ids.insert(id);
  return ids;
}

std::set<std::string> photo_ids(std::initializer_list<int> numbers) {
  std::set<std::string> ids;
  for (const int n : numbers) ids.insert(photo_id(n));
  return ids;
}

// Whatever becomes of instance.lock while a program runs, two programs never
// serve one data folder, and nothing either acknowledged is lost. A later
// launch hands over to whoever answers on the folder's socket, and the
// first, having checked that no one else can have served, locks the new
// lock file and goes on. Where another launch could serve (the socket went
// too, or the whole folder was moved aside and made anew), the first saves
// nothing more in its folder and says so once; what it acknowledged before
// stays where it wrote it.
TEST(Program, TwoProgramsNeverServeOneFolderWhateverBecomesOfItsLockFile) {
  struct Case {
    std::string what;
    std::function<void(const std::filesystem::path& data)> change;
    bool later_serves;                // else it hands over to the first
    std::set<std::string> in_folder;  // the ids in photos.json at the data folder's path at the end
    std::string settings;             // settings.json there
  };
  const Case cases[] = {
      {"the lock file deleted", [](const auto& data) { std::filesystem::remove(data / "instance.lock"); }, false,
       photo_ids({1, 2, 3, 4}), R"({"by":"first, later"})"},
      {"another file moved over the lock file",
       [](const auto& data) {
         std::ofstream(data / "restored") << "";
         std::filesystem::rename(data / "restored", data / "instance.lock");
       },
       false, photo_ids({1, 2, 3, 4}), R"({"by":"first, later"})"},
      {"the lock file and the socket deleted",
       [](const auto& data) {
         std::filesystem::remove(data / "instance.lock");
         std::filesystem::remove(data / "instance.sock");
       },
       true, photo_ids({1, 2, 4, 6}), R"({"by":"second"})"},
      {"the data folder moved aside", [](const auto& data) { std::filesystem::rename(data, data.string() + ".old"); },
       true, photo_ids({4, 6}), R"({"by":"second"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir home;
    const auto data = home / ".local/share/com.velumora.desktop";
    Program first(kProgram, home.path());
    const Launch a = parse_address(first.first_line());
    ASSERT_NE(a.port, 0) << first.error_output();
    for (const int n : {1, 2}) EXPECT_EQ(upload(a, photo_id(n)).status, 200);
    EXPECT_EQ(post_desktop(a, "settings", R"({"by":"first"})").status, 200);

    c.change(data);
    Program second(kProgram, home.path());
    if (!c.later_serves) {
      EXPECT_EQ(second.wait_exit(), 0);
      EXPECT_EQ(second.error_output(), "Velumora đang chạy với thư mục dữ liệu này.\n");
      for (const int n : {3, 4}) EXPECT_EQ(upload(a, photo_id(n)).status, 200);
      EXPECT_EQ(post_desktop(a, "settings", R"({"by":"first, later"})").status, 200);
      // The first holds the lock file now at the name.
      EXPECT_TRUE(is_locked_by_another(data / "instance.lock"));
    } else {
      const Launch b = parse_address(second.first_line());
      ASSERT_NE(b.port, 0) << second.error_output();
      for (const int n : {3, 4, 5, 6}) {
        const Launch& to = n % 2 == 1 ? a : b;
        EXPECT_EQ(upload(to, photo_id(n)).status, n % 2 == 1 ? 500 : 200) << n;
      }
      EXPECT_EQ(post_desktop(a, "settings", R"({"by":"first, later"})").status, 500);
      EXPECT_EQ(post_desktop(b, "settings", R"({"by":"second"})").status, 200);
      second.signal(SIGTERM);
      EXPECT_EQ(second.wait_exit(), 0);
      // Still nothing once the other has ended: it may have saved what this
      // one never read.
      EXPECT_EQ(upload(a, photo_id(7)).status, 500);
    }
    first.signal(SIGTERM);
    EXPECT_EQ(first.wait_exit(), 0);
    const std::string stopped = "[Velumora] lần chạy này thôi lưu vào thư mục dữ liệu: ";
    const std::string errors = first.error_output();
    size_t told = 0;
    for (size_t at = errors.find(stopped); at != std::string::npos; at = errors.find(stopped, at + 1)) ++told;
    EXPECT_EQ(told, c.later_serves ? 1u : 0u) << errors;

    EXPECT_EQ(ids_in(data / "photos.json"), c.in_folder);
    EXPECT_EQ(text_or(data / "settings.json"), c.settings);
    if (std::filesystem::exists(data.string() + ".old")) {
      EXPECT_EQ(ids_in(data.string() + ".old/photos.json"), photo_ids({1, 2}));
      EXPECT_EQ(text_or(data.string() + ".old/settings.json"), R"({"by":"first"})");
    }
  }
}

// A data file that is there but cannot be read (here one this user may not
// read) is never written over in that run: the program starts with that
// record empty and says so, and every save of it fails and says why, even
// once the file is readable again, since the record that would replace it
// is empty. A file gone by then may be written.
TEST(Program, AnUnreadableDataFileIsNeverWrittenOver) {
  struct Case {
    std::string file;
    std::string text;
    std::function<HttpResult(const Launch& launch)> save;
  };
  const Case cases[] = {
      {"photos.json",
       "{\"" + photo_id(1) + R"(":{"path":"/photos/a.jpg","mode":"link","name":"a.jpg","size":1,"mtime":1}})",
       [](const Launch& launch) { return upload(launch, photo_id(2)); }},
      {"settings.json", R"({"general.language":"vi"})",
       [](const Launch& launch) { return post_desktop(launch, "settings", R"({"a":1})"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir home;
    const auto data = home / ".local/share/com.velumora.desktop";
    const auto file = data / c.file;
    std::filesystem::create_directories(data);
    std::ofstream(file) << c.text;
    std::filesystem::permissions(file, std::filesystem::perms::none);

    Program program(kProgram, home.path(), {}, as_any_user());
    const Launch launch = parse_address(program.first_line());
    ASSERT_NE(launch.port, 0) << program.error_output();
    EXPECT_TRUE(program.wait_for_error_output("[Velumora] không đọc được " + file.string() +
                                              ": Permission denied; để nguyên nó, và lần chạy này không ghi đè nó\n"))
        << program.error_output();
    EXPECT_EQ(c.save(launch).body, R"({"error":"io"})");
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(c.save(launch).body, R"({"error":"io"})");
    EXPECT_EQ(text_or(file), c.text);
    const std::string why =
        " không lưu " + file.string() + ": lúc khởi động không đọc được nó (Permission denied), nên không ghi đè nó\n";
    EXPECT_NE(text_or(data / "shell.log", "").find(why), std::string::npos) << text_or(data / "shell.log", "");

    std::filesystem::remove(file);
    EXPECT_EQ(c.save(launch).status, 200);
    EXPECT_TRUE(std::filesystem::is_regular_file(file));
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0);
  }
}

// Opening the lock never waits: a FIFO at its name that this user may only
// read (an open for reading would wait for a writer for ever) ends the
// start at once, saying why.
TEST(Program, ALockFileThatIsNotARegularFileEndsTheStart) {
  TempDir home;
  const auto data = home / ".local/share/com.velumora.desktop";
  std::filesystem::create_directories(data);
  const auto lock = data / "instance.lock";
  ASSERT_EQ(::mkfifo(lock.c_str(), 0444), 0) << std::strerror(errno);
  Program program(kProgram, home.path(), {}, as_any_user());
  EXPECT_EQ(program.wait_exit(), 1);
  EXPECT_EQ(program.first_line(std::chrono::milliseconds(100)), "");
  EXPECT_EQ(program.error_output(), "Tệp khoá " + lock.string() + " của Velumora không phải là một tệp thường\n");
}

// An unparsable data file is never replaced before it is set aside: where
// every copy number is taken, saves fail and say why in shell.log; copy
// numbers past 18 digits are counted like any other.
TEST(Program, AnUnparsableFileIsNeverReplacedBeforeItIsSetAside) {
  struct Case {
    std::vector<std::string> copies;  // numbered copies of settings.json there
    long status;                      // of a settings save
    std::string set_aside_as;         // empty: not set aside
  };
  const Case cases[] = {
      {{"999999999999999999", "1000000000000000000"}, 200, "settings.json.bad.1000000000000000001"},
      {{"18446744073709551615"}, 500, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.copies.back());
    TempDir home;
    const auto data = home / ".local/share/com.velumora.desktop";
    std::filesystem::create_directories(data);
    std::ofstream(data / "settings.json") << "{broken";
    std::ofstream(data / "settings.json.bad") << "the first copy";
    for (const auto& n : c.copies) std::ofstream(data / ("settings.json.bad." + n)) << n;
    Program program(kProgram, home.path());
    const Launch launch = parse_address(program.first_line());
    ASSERT_NE(launch.port, 0) << program.error_output();
    EXPECT_EQ(post_desktop(launch, "settings", R"({"a":1})").status, c.status);
    program.signal(SIGTERM);
    EXPECT_EQ(program.wait_exit(), 0);
    for (const auto& n : c.copies) EXPECT_EQ(text_or(data / ("settings.json.bad." + n)), n);
    EXPECT_EQ(text_or(data / "settings.json.bad"), "the first copy");
    if (c.set_aside_as.empty()) {
      EXPECT_EQ(text_or(data / "settings.json"), "{broken");
      const auto log = text_or(data / "shell.log", "");
      EXPECT_NE(log.find(" không lưu " + (data / "settings.json").string() +
                         ": chưa cất được bản không đọc được của nó sang chỗ khác\n"),
                std::string::npos)
          << log;
    } else {
      EXPECT_EQ(text_or(data / c.set_aside_as), "{broken");
      EXPECT_EQ(text_or(data / "settings.json"), R"({"a":1})");
    }
  }
}

TEST(Program, TerminateIsNeverHeld) {
  TempDir home;
  Program program(kProgram, home.path());
  const Launch launch = parse_address(program.first_line());
  ASSERT_NE(launch.port, 0) << program.error_output();
  ASSERT_EQ(post_desktop(launch, "busy", R"({"exporting":true})").body, R"({"ok":true})");
  program.signal(SIGTERM);
  EXPECT_EQ(program.wait_exit(), 0);
}

}  // namespace
}  // namespace velumora::test
