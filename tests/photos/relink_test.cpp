// Relink of moved originals: the walk on real folder trees (depth, links,
// dot-folders, names told apart by content, the file cap), and the route.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "photo_fixture.h"
#include "photos/relink.h"
#include "photos/state.h"
#include "support/own_data_files.h"

namespace velumora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Creates any missing parent folders first, so a test can place a file at any depth with one call.
// The bytes are written in binary mode, so the file holds exactly the given content.
void put_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

void set_mtime(const fs::path& path, int64_t millis) {
  // The first entry is access time, and UTIME_OMIT leaves it as it is. The second sets the
  // modification time from milliseconds. For example, 1600000000123 becomes 1600000000 seconds and
  // 123000000 nanoseconds.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {millis / 1000, (millis % 1000) * 1000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// The library's state on its own, without a server.
class RelinkWalk : public ::testing::Test {
 protected:
  // Loading the state from data/d means any index the library saves lands in data/d/photos.json.
  // Later tests read or check for that file there.
  RelinkWalk() {
    fs::create_directories(data / "d");
    photos::load_photo_state(state, data / "d", photos::PrefetchConfig{});
  }

  // A record of `bytes` named `name` whose file is gone from where it was.
  std::string lose(const std::string& name, const std::string& bytes, bool copy = false) {
    // The id comes from the file while it still exists, so it must be taken before the remove. The
    // record then points at a path that no longer holds anything.
    const fs::path gone = data / "gone" / name;
    put_file(gone, bytes);
    const std::string id = *photos::photo_id_of_file(gone);
    fs::remove(gone);
    // The record keeps the original name and byte size, which the walk compares against. The
    // recorded time 7 is replaced by the found file's modification time, as
    // FoundRecordsBecomeLinksAndTheIndexIsSaved checks.
    state.index.records[id] = photos::Record{gone.string(), copy, name, bytes.size(), 7};
    return id;
  }

  // A failed relink is reported through EXPECT_TRUE, and an empty Json is returned instead of
  // dereferencing. The test's own expectations then fail rather than crash.
  Json relink(const std::vector<std::string>& ids, photos::RelinkLimits limits = {}) {
    auto result = photos::relink_records(state, tree.path(), ids, limits);
    EXPECT_TRUE(result);
    return result ? *result : Json();
  }

  static std::vector<std::string> ids_of(const Json& list) { return list.get<std::vector<std::string>>(); }

  TempDir data;
  TempDir tree;
  photos::PhotoState state{own_data_files()};
};

TEST_F(RelinkWalk, FindsFilesSixLevelsDownButNotSeven) {
  // Record names are upper case while the files in the tree are lower case, so the match also
  // shows that name comparison ignores case.
  const std::string six = lose("IMG_0001.JPG", "six levels");
  const std::string seven = lose("IMG_0002.JPG", "seven levels");
  put_file(tree / "1/2/3/4/5/6/img_0001.jpg", "six levels");
  put_file(tree / "1/2/3/4/5/6/7/img_0002.jpg", "seven levels");
  const Json reply = relink({six, seven});
  EXPECT_EQ(ids_of(reply["found"]), std::vector<std::string>{six});
  EXPECT_EQ(ids_of(reply["notFound"]), std::vector<std::string>{seven});
  EXPECT_EQ(reply["scanned"], 1);  // the seventh level is never read
  EXPECT_EQ(state.index.records.at(six).path, (tree / "1/2/3/4/5/6/img_0001.jpg").string());
}

TEST_F(RelinkWalk, LinksAndDotFoldersAreNotSearchedButDotFilesAre) {
  const std::string linked = lose("linked.jpg", "through a link");
  const std::string hidden = lose("hidden.jpg", "in a dot-folder");
  const std::string dotted = lose(".Dotted.JPG", "a dot-file");
  put_file(tree / "elsewhere" / "real.jpg", "through a link");
  // A file link and a folder link, each leading to a matching file. The record is found only if
  // the walk follows links.
  fs::create_symlink(tree / "elsewhere" / "real.jpg", tree / "linked.jpg");
  put_file(data / "outside" / "linked.jpg", "through a link");
  fs::create_directory_symlink(data / "outside", tree / "folder-link");
  put_file(tree / ".cache" / "hidden.jpg", "in a dot-folder");
  // The dot-file sits inside an ordinary folder. Only dot-folders are skipped, and the dotted name
  // still matches regardless of case.
  put_file(tree / "sub" / ".dotted.jpg", "a dot-file");
  const Json reply = relink({linked, hidden, dotted});
  EXPECT_EQ(ids_of(reply["found"]), std::vector<std::string>{dotted});
  EXPECT_EQ(ids_of(reply["notFound"]), (std::vector<std::string>{linked, hidden}));
}

TEST_F(RelinkWalk, FilesOfOneNameAndSizeAreToldApartByContent) {
  // Both records share one name and size. Only reading the content can decide which found file
  // belongs to which record, and the two files are placed crosswise to prove it.
  const std::string first = lose("photo.jpg", "content A");
  const std::string second = lose("photo.jpg", "content B");
  put_file(tree / "x" / "Photo.jpg", "content B");
  put_file(tree / "y" / "PHOTO.JPG", "content A");
  const Json reply = relink({first, second});
  EXPECT_EQ(ids_of(reply["found"]), (std::vector<std::string>{first, second}));
  EXPECT_EQ(state.index.records.at(first).path, (tree / "y" / "PHOTO.JPG").string());
  EXPECT_EQ(state.index.records.at(second).path, (tree / "x" / "Photo.jpg").string());
}

TEST_F(RelinkWalk, AFileOfAnotherSizeIsNeverRead) {
  const std::string id = lose("photo.jpg", "twelve bytes");
  // Twelve bytes are recorded against a thirteen-byte file, so the size alone rules this file out.
  put_file(tree / "photo.jpg", "thirteen byte");
  // Its volume stays locked: reading the file would wait for it.
  photos::VolumeLock held = photos::lock_volume(*state.volumes, tree / "photo.jpg");
  // The relink runs on another thread, so wait_for can notice a read that blocks on the held
  // volume lock. A read would block for as long as the lock is held.
  auto reply = std::async(std::launch::async, [&] { return relink({id}); });
  ASSERT_EQ(reply.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(ids_of(reply.get()["notFound"]), std::vector<std::string>{id});
}

TEST_F(RelinkWalk, TheWalkStopsBeyondTheFileCap) {
  const std::string id = lose("late.jpg", "found late");
  // Every file of a folder is met before its subfolders are read.
  for (const char* name : {"a.jpg", "b.JPEG", "c.webp", "d.png", "e.gif", "f.txt"}) put_file(tree / name, "x");
  put_file(tree / "sub" / "late.jpg", "found late");
  struct Case {
    uint64_t cap;
    bool found;
    uint64_t scanned;
  };
  // A cap of 6 ends the walk among the root entries, so sub/late.jpg is never reached. A cap of 7
  // takes it one file further, into sub. The scanned counts, 4 and 5, are below the entries met,
  // so not every file met counts as scanned.
  for (const Case& c : {Case{6, false, 4}, Case{7, true, 5}}) {
    SCOPED_TRACE(c.cap);
    const Json reply = relink({id}, photos::RelinkLimits{6, c.cap});
    EXPECT_EQ(reply["found"].size(), c.found ? 1u : 0u);
    EXPECT_EQ(reply["scanned"], c.scanned);
  }
}

TEST_F(RelinkWalk, FoundRecordsBecomeLinksAndTheIndexIsSaved) {
  const std::string id = lose("copy.jpg", "stored once");
  state.index.records[id].copy = true;
  // Well-formed but absent from the index. It is passed twice and is reported in notFound once per
  // occurrence, in the order given.
  const std::string unknown = "p_0123456789abcdef01234567";
  put_file(tree / "copy.jpg", "stored once");
  set_mtime(tree / "copy.jpg", 1600000000123);
  const Json reply = relink({unknown, id, unknown});
  // Keys come out in sorted order. A found copy record becomes a link (copy false) carrying the
  // found file's 11-byte size and modification time. The same record must also be in the saved
  // index.
  EXPECT_EQ(json_text(reply), R"({"found":[")" + id + R"("],"notFound":[")" + unknown + R"(",")" + unknown +
                                  R"("],"scanned":1})");
  const photos::Record expected{(tree / "copy.jpg").string(), false, "copy.jpg", 11, 1600000000123};
  EXPECT_EQ(state.index.records.at(id), expected);
  EXPECT_EQ(photos::load_index(data / "d" / "photos.json", *state.index.data_files).at(id), expected);
}

TEST_F(RelinkWalk, WithoutIdsTheWholeTreeIsWalkedAndNothingSaved) {
  put_file(tree / "a" / "b" / "one.png", "1");
  put_file(tree / "two.jpg", "2");
  // With no ids every image file is counted, two here. Because nothing was relinked, photos.json
  // is never written.
  EXPECT_EQ(json_text(relink({})), R"({"found":[],"notFound":[],"scanned":2})");
  EXPECT_FALSE(fs::exists(data / "d" / "photos.json"));
}

// The route: its body, the folder id, and one relink end to end.
class RelinkRoute : public PhotoTest {
 protected:
  using PhotoTest::put_file;
};

TEST_F(RelinkRoute, ResolvesTheFolderAndRelinks) {
  const auto [id, record] = link_record("moved.jpg", "moved bytes");
  photos::RecordMap records{{id, record}};
  start(records);
  fs::create_directories(user / "new" / "place");
  fs::rename(user / "moved.jpg", user / "new" / "place" / "moved.jpg");

  // The picker is answered with the folder's path. The pick route then returns an id that the
  // relink body must use in place of a path.
  h->pickers().answer_folder((user / "new").string() + "\n");
  const auto picked = parse_json(h->request(HttpRequest{"POST", "/__desktop/folders/pick", {}, ""}).body);
  ASSERT_TRUE(picked && picked->contains("id"));
  const std::string folder = (*picked)["id"];

  struct Case {
    std::string body;
    long status;
    std::string reply;
  };
  // Rejected with 400: a missing folder, a non-string folder, and ids that are not an array. A
  // well-formed folder id that was never picked gives 404. Only the last case relinks.
  const Case cases[] = {
      {R"({"ids":[")" + id + R"("]})", 400, R"({"error":"bad_request"})"},
      {R"({"ids":[")" + id + R"("],"folder":7})", 400, R"({"error":"bad_request"})"},
      {R"({"ids":"x","folder":")" + folder + R"("})", 400, R"({"error":"bad_request"})"},
      {R"({"ids":[],"folder":"0123456789abcdef01234567"})", 404, R"({"error":"not_found"})"},
      {R"({"ids":[")" + id + R"("],"folder":")" + folder + R"("})", 200,
       R"({"found":[")" + id + R"("],"notFound":[],"scanned":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto result = post("relink", c.body);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.reply);
  }
  // The relink is persisted, so the saved index already points at the moved file.
  EXPECT_EQ(saved_index().at(id).path, (user / "new" / "place" / "moved.jpg").string());

  fs::remove_all(user / "new");
  // The folder id still resolves after its folder is deleted, but the route answers "gone" instead
  // of walking.
  EXPECT_EQ(post("relink", R"({"ids":[],"folder":")" + folder + R"("})").body, R"({"error":"gone"})");
}

}  // namespace
}  // namespace velumora::test
