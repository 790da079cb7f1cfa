// Where writes through a user folder may not go, through the real server:
// the program's own data folder, reached through a registered home-like
// folder or through a directory link; and registered folders whose path is
// not absolute.
#include <gtest/gtest.h>

#include <fstream>

#include "desktop_api/folder_fixture.h"
#include "export/export_client.h"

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
