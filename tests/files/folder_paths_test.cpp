// Where writes through a user folder may not go, through the real server:
// the program's own data folder, reached through a registered home-like
// folder or through a directory link; names of part files; and registered
// folders whose path is not absolute.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

#include "desktop_api/folder_fixture.h"
#include "export/export_client.h"
#include "files/part_files.h"

namespace velumora::test {
namespace {

namespace fs = std::filesystem;

class DataFolder : public FolderTest {
 protected:
  HttpResult post_at(const std::string& route, const std::string& folder, const std::string& rel,
                     const std::string& extra = "", std::string body = "") {
    return h.request(
        HttpRequest{"POST", "/__desktop/" + route + "?id=" + folder + "&rel=" + rel + extra, {}, std::move(body)});
  }
  std::string folders_json() { return content(h.data_dir() / "folders.json"); }

  ExportClient client{h};
};

TEST_F(DataFolder, NoWriteReachesTheDataFolderThroughAUserFolder) {
  // The folder that holds the data folder, as a user's home would.
  const fs::path home = h.data_dir().parent_path().parent_path();
  const std::string home_id = pick(home);
  fs::create_directory_symlink(h.data_dir(), user / "shortcut");
  const std::string before = folders_json();
  const std::string job = client.finished_job("{}");

  struct Case {
    std::string name;
    std::function<HttpResult()> request;
  };
  const Case cases[] = {
      {"write", [&] { return post_at("folders/write", home_id, "data%2Fcom.velumora.desktop%2Ffolders.json", "&off=0&last=1", "{}"); }},
      {"write through a link", [&] { return post_at("folders/write", id, "shortcut%2Ffolders.json", "&off=0&last=1", "{}"); }},
      {"write of a new file", [&] { return post_at("folders/write", id, "shortcut%2Fnew%2Fx.bin", "&off=0&last=1", "x"); }},
      {"mkdir", [&] { return post_at("folders/mkdir", home_id, "data%2Fcom.velumora.desktop%2Fsub"); }},
      {"mkdir of the data folder", [&] { return post_at("folders/mkdir", home_id, "data%2Fcom.velumora.desktop"); }},
      {"mkdir through a link", [&] { return post_at("folders/mkdir", id, "shortcut"); }},
      {"remove", [&] { return post_at("folders/remove", home_id, "data%2Fcom.velumora.desktop%2Ffolders.json"); }},
      {"remove through a link", [&] { return post_at("folders/remove", id, "shortcut%2Ffolders.json"); }},
      {"save", [&] { return client.post("save", "job=" + job + "&id=" + home_id + "&rel=data%2Fcom.velumora.desktop%2Ffolders.json"); }},
      {"save through a link", [&] { return client.post("save", "job=" + job + "&id=" + id + "&rel=shortcut%2Ffolders.json"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = c.request();
    EXPECT_EQ(result.status, 400);
    EXPECT_EQ(result.body, R"({"error":"bad_path"})");
  }
  EXPECT_EQ(folders_json(), before);
  EXPECT_FALSE(fs::exists(h.data_dir() / "sub"));
  EXPECT_FALSE(fs::exists(h.data_dir() / "new"));
  EXPECT_FALSE(fs::exists(h.data_dir() / "folders.json.velumora-part"));

  // Reading stays as it was.
  EXPECT_EQ(h.get("/__desktop/folders/list?id=" + id + "&rel=shortcut").status, 200);
  EXPECT_EQ(h.get("/__desktop/folders/list?id=" + home_id + "&rel=data%2Fcom.velumora.desktop").status, 200);
  // A sibling whose name only begins like the data folder's is the user's.
  EXPECT_EQ(post_at("folders/write", home_id, "data%2Fcom.velumora.desktop2%2Fa.txt", "&off=0&last=1", "a").status, 200);
  EXPECT_EQ(content(home / "data/com.velumora.desktop2/a.txt"), "a");
  EXPECT_EQ(client.post("save", "job=" + job + "&id=" + home_id + "&rel=book.json").status, 200);
}

// Every name below the folder, its sub-folders' entries included.
std::set<fs::path> entries_below(const fs::path& folder) {
  std::set<fs::path> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    entries.insert(entry.path().lexically_relative(folder));
  }
  return entries;
}

// A name ending in ".velumora-part" is a part file's: the listing hides it
// and start-up deletes a listed one as a leftover. No route makes a file
// under such a name, so an upload in progress keeps its part file (written
// over, x.bin's next chunk would answer 409 and a crash would cost the
// file written under that name).
TEST_F(DataFolder, NoFileIsMadeUnderAPartFilesName) {
  const std::string long_name(250, 'L');
  const std::string long_part = files::part_path_of(user / long_name).filename().string();
  ASSERT_TRUE(long_part.ends_with(".velumora-part"));
  ASSERT_NE(long_part, long_name + ".velumora-part");  // the shortened form
  std::string long_part_rel = long_part;
  long_part_rel.replace(long_part_rel.find('~'), 1, "%7E");

  // Two uploads in progress: x.bin's, and one whose part name is shortened.
  ASSERT_EQ(write("x.bin", 0, false, std::string(10, 'a')).body, R"({"ok":true,"size":10})");
  ASSERT_EQ(write(long_name, 0, false, "abc").body, R"({"ok":true,"size":3})");
  const std::string parts_before = content(h.data_dir() / "folder-parts.json");
  const auto entries_before = entries_below(user.path());
  const std::string job = client.finished_job("saved bytes");

  struct Case {
    std::string name;
    std::function<HttpResult()> request;
  };
  const Case cases[] = {
      {"whole write over x.bin's part file", [&] { return write("x.bin.velumora-part", 0, true, "evil"); }},
      {"first chunk over x.bin's part file", [&] { return write("x.bin.velumora-part", 0, false, "evil"); }},
      {"later chunk", [&] { return write("x.bin.velumora-part", 10, true, "evil"); }},
      {"a part name with no upload", [&] { return write("y.bin.velumora-part", 0, true, "evil"); }},
      {"in a new sub-folder", [&] { return write("sub%2Fy.velumora-part", 0, true, "evil"); }},
      {"a shortened part name", [&] { return write(long_part_rel, 0, true, "evil"); }},
      {"save over x.bin's part file",
       [&] { return client.post("save", "job=" + job + "&id=" + id + "&rel=x.bin.velumora-part"); }},
      {"save into a new sub-folder",
       [&] { return client.post("save", "job=" + job + "&id=" + id + "&rel=sub%2Fbook.velumora-part"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = c.request();
    EXPECT_EQ(result.status, 400);
    EXPECT_EQ(result.body, R"({"error":"bad_path"})");
    EXPECT_EQ(entries_below(user.path()), entries_before);
    EXPECT_EQ(content(h.data_dir() / "folder-parts.json"), parts_before);
  }
  EXPECT_EQ(content(user / "x.bin.velumora-part"), std::string(10, 'a'));
  EXPECT_EQ(client.read(job).body, "saved bytes");  // still finished, with its file

  // Both uploads go on and finish whole.
  EXPECT_EQ(write("x.bin", 10, true, "bb").body, R"({"ok":true,"size":12})");
  EXPECT_EQ(content(user / "x.bin"), std::string(10, 'a') + "bb");
  EXPECT_EQ(write(long_name, 3, true, "def").body, R"({"ok":true,"size":6})");
  EXPECT_EQ(content(user / long_name), "abcdef");
  EXPECT_EQ(entries_below(user.path()), (std::set<fs::path>{"x.bin", long_name}));

  // Reading and deleting such a name stay allowed.
  put_file(user / "stray.velumora-part", "old");
  EXPECT_EQ(h.get(target("folders/list", "")).status, 200);
  EXPECT_EQ(post("folders/reveal?id=" + id + "&rel=stray.velumora-part", "").body, R"({"ok":true})");
  EXPECT_EQ(post("folders/remove?id=" + id + "&rel=stray.velumora-part", "").body, R"({"ok":true})");
  EXPECT_FALSE(fs::exists(user / "stray.velumora-part"));
}

TEST(RelativeFolder, IsKeptButNeverResolvedAgainstTheWorkingFolder) {
  Harness h({.prepare = [](const fs::path& data) {
    // "." stands for any relative path that names a folder from where the
    // program happens to run.
    std::ofstream(data / "folders.json") << R"({"dotid":".","relid":"relative/folder"})";
  }});
  for (const std::string id : {"relid", "dotid"}) {
    SCOPED_TRACE(id);
    const auto status = h.get("/__desktop/folders/status?id=" + id);
    EXPECT_EQ(status.status, 200);
    const auto reply = parse_json(status.body);
    ASSERT_TRUE(reply) << status.body;
    EXPECT_EQ((*reply)["exists"], false);
  }
  struct Case {
    std::string method;
    std::string target;
  };
  const Case cases[] = {
      {"GET", "/__desktop/folders/list?id=relid&rel="},
      {"POST", "/__desktop/folders/write?id=relid&rel=a.txt&off=0&last=1"},
      {"POST", "/__desktop/folders/mkdir?id=relid&rel=sub"},
      {"POST", "/__desktop/folders/reveal?id=relid&rel="},
  };
  for (const auto& c : cases) {
    for (const std::string id : {"relid", "dotid"}) {
      std::string target = c.target;
      target.replace(target.find("relid"), 5, id);
      SCOPED_TRACE(target);
      const auto result = h.request(HttpRequest{c.method, target, {}, std::string("x")});
      EXPECT_EQ(result.status, 409);
      EXPECT_EQ(result.body, R"({"error":"gone"})");
    }
  }
  // A later save of the registry keeps it.
  TempDir other;
  h.pickers().answer_folder(other.path().string() + "\n");
  ASSERT_EQ(h.request(HttpRequest{"POST", "/__desktop/folders/pick", {}, ""}).status, 200);
  const auto saved = parse_json(*read_file(h.data_dir() / "folders.json"));
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["relid"], "relative/folder");
  EXPECT_EQ((*saved)["dotid"], ".");
  EXPECT_EQ(saved->size(), 3u);
}

}  // namespace
}  // namespace velumora::test
