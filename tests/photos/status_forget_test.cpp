// The change status of originals and forgetting them, through the real
// server.
#include <gtest/gtest.h>

#include "photo_fixture.h"

namespace velumora::test {
namespace {

// The ids differ only in their first hex digit and all have the p_ form the routes accept.
constexpr char kIdA[] = "p_0123456789abcdef01234567";
constexpr char kIdB[] = "p_1123456789abcdef01234567";
constexpr char kIdC[] = "p_2123456789abcdef01234567";
constexpr char kIdD[] = "p_3123456789abcdef01234567";
constexpr char kIdE[] = "p_4123456789abcdef01234567";
constexpr char kIdF[] = "p_5123456789abcdef01234567";
constexpr char kIdG[] = "p_6123456789abcdef01234567";

// Keeps the order and any duplicates of the given ids, and wraps them as {"ids":[...]}.
std::string ids_body(std::initializer_list<std::string> ids) {
  Json list = Json::array();
  for (const auto& id : ids) list.push_back(id);
  return json_text(Json{{"ids", list}});
}

TEST_F(PhotoTest, StatusComparesSizeAndTimeWithinTwoSeconds) {
  constexpr int64_t kRecorded = 1'700'000'000'000;
  put_file(user / "a.jpg", "12345");
  std::filesystem::create_symlink(user / "a.jpg", user / "link.jpg");
  std::filesystem::create_directory(user / "dir.jpg");
  photos::RecordMap records;
  // A matches the file's size of 5 and the recorded time. B differs in size. C records time 0. D
  // points at a folder, E at a link to a.jpg, F at a path that does not exist.
  records[kIdA] = photos::Record{(user / "a.jpg").string(), false, "a", 5, kRecorded};
  records[kIdB] = photos::Record{(user / "a.jpg").string(), false, "b", 6, kRecorded};
  records[kIdC] = photos::Record{(user / "a.jpg").string(), false, "c", 5, 0};
  records[kIdD] = photos::Record{(user / "dir.jpg").string(), false, "d", 5, 0};
  records[kIdE] = photos::Record{(user / "link.jpg").string(), false, "e", 5, kRecorded};
  records[kIdF] = photos::Record{(user / "gone.jpg").string(), true, "f", 5, kRecorded};
  start(records);

  struct Case {
    int64_t file_mtime;
    std::string reply;
  };
  const std::string body = ids_body({kIdA, kIdB, kIdC, kIdD, kIdE, kIdF, kIdG, kIdA});
  // Shifts of +1500 and -2000 ms still count as ok, while +2500 and -2001 count as changed. So a
  // gap of up to 2000 ms either way is accepted. C stays ok in every case, so its time 0 is never
  // compared. E follows A through the link. D, a folder, is reported as missing. A listed twice is
  // reported twice.
  const Case cases[] = {
      {kRecorded,
       R"({"changed":[")" + std::string(kIdB) + R"("],"missing":[")" + kIdD + R"(",")" + kIdF + R"("],"ok":[")" + kIdA +
           R"(",")" + kIdC + R"(",")" + kIdE + R"(",")" + kIdA + R"("],"unknown":[")" + kIdG + R"("]})"},
      {kRecorded + 1500,
       R"({"changed":[")" + std::string(kIdB) + R"("],"missing":[")" + kIdD + R"(",")" + kIdF + R"("],"ok":[")" + kIdA +
           R"(",")" + kIdC + R"(",")" + kIdE + R"(",")" + kIdA + R"("],"unknown":[")" + kIdG + R"("]})"},
      {kRecorded - 2000,
       R"({"changed":[")" + std::string(kIdB) + R"("],"missing":[")" + kIdD + R"(",")" + kIdF + R"("],"ok":[")" + kIdA +
           R"(",")" + kIdC + R"(",")" + kIdE + R"(",")" + kIdA + R"("],"unknown":[")" + kIdG + R"("]})"},
      {kRecorded + 2500,
       R"({"changed":[")" + std::string(kIdA) + R"(",")" + kIdB + R"(",")" + kIdE + R"(",")" + kIdA +
           R"("],"missing":[")" + kIdD + R"(",")" + kIdF + R"("],"ok":[")" + kIdC + R"("],"unknown":[")" + kIdG +
           R"("]})"},
      {kRecorded - 2001,
       R"({"changed":[")" + std::string(kIdA) + R"(",")" + kIdB + R"(",")" + kIdE + R"(",")" + kIdA +
           R"("],"missing":[")" + kIdD + R"(",")" + kIdF + R"("],"ok":[")" + kIdC + R"("],"unknown":[")" + kIdG +
           R"("]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_mtime - kRecorded);
    set_mtime(user / "a.jpg", c.file_mtime);
    const auto result = post("status", body);
    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, c.reply);
  }
  // An empty list still yields all four keys, each holding an empty array.
  EXPECT_EQ(post("status", ids_body({})).body, R"({"changed":[],"missing":[],"ok":[],"unknown":[]})");
}

TEST_F(PhotoTest, IdListsMustHoldPhotoIdsOnly) {
  start(std::nullopt);
  // Rejected bodies: ids as a string, an array holding a number, an upper-case "P_" prefix, a
  // wrong key, a top-level array, and text that is not JSON.
  const std::string bodies[] = {
      R"({"ids":")" + std::string(kIdA) + "\"}",
      R"({"ids":[")" + std::string(kIdA) + "\",5]}",
      R"({"ids":["P_0123456789abcdef01234567"]})",
      R"({"id":[]})",
      R"([])",
      "not json",
  };
  for (const auto& body : bodies) {
    SCOPED_TRACE(body);
    for (const std::string op : {"status", "forget"}) {
      const auto result = post(op, body);
      EXPECT_EQ(result.status, 400);
      EXPECT_EQ(result.body, R"({"error":"bad_request"})");
    }
  }
  // No rejected forget may reach a save of the index.
  EXPECT_FALSE(std::filesystem::exists(h->data_dir() / "photos.json"));
}

// Stored copies under the data folder's "anh-goc", created before start-up.
class ForgetTest : public PhotoTest {
 protected:
  std::filesystem::path library() const { return h->data_dir() / "anh-goc"; }
  // Gives the path where a stored copy with this id and extension "jpg" lives under the given
  // library folder.
  static std::filesystem::path copy_in(const std::filesystem::path& library, const std::string& id) {
    return photos::stored_copy_path(library, id, "jpg");
  }
};

TEST_F(ForgetTest, DeletesOnlyTheProgramsOwnCopiesInsideTheLibrary) {
  TempDir outside;
  photos::RecordMap records;
  HarnessOptions options;
  // The files and photos.json are put in place before the server starts, so the six records are
  // loaded from disk.
  options.prepare = [&](const std::filesystem::path& data_dir) {
    const auto library = data_dir / "anh-goc";
    put_file(copy_in(library, kIdA), "stored");
    put_file(library / "12" / "other.jpg", "misnamed");
    put_file(outside / (std::string(kIdC) + ".jpg"), "outside");
    put_file(user / "linked.jpg", "linked");
    put_file(outside / "target.jpg", "target");
    std::filesystem::create_directories(copy_in(library, kIdE).parent_path());
    std::filesystem::create_symlink(outside / "target.jpg", copy_in(library, kIdE));
    // A folder of the library that is a link to a folder outside it.
    std::filesystem::create_directory_symlink(outside.path(), library / "56");

    records[kIdA] = photos::Record{copy_in(library, kIdA).string(), true, "a", 6, 0};
    records[kIdB] = photos::Record{(library / "12" / "other.jpg").string(), true, "b", 8, 0};
    records[kIdC] = photos::Record{(outside / (std::string(kIdC) + ".jpg")).string(), true, "c", 7, 0};
    records[kIdD] = photos::Record{(user / "linked.jpg").string(), false, "d", 6, 0};
    records[kIdE] = photos::Record{copy_in(library, kIdE).string(), true, "e", 6, 0};
    put_file(outside / (std::string(kIdF) + ".jpg"), "behind a linked folder");
    records[kIdF] = photos::Record{(library / "56" / (std::string(kIdF) + ".jpg")).string(), true, "f", 6, 0};
    std::ofstream(data_dir / "photos.json") << photos::index_text(records);
  };
  start(std::nullopt, options);
  ASSERT_EQ(h->state().api.photos.index.records.size(), 6u);

  // Every record is dropped from the index, including those whose files are kept, and the unknown
  // G is ignored. Of all the files, only A's copy, a real file at its own copy path inside the
  // library, is deleted. B is misnamed, C lies outside, D is a link record, E is a link, and F is
  // reached through a linked folder, so all of them stay.
  EXPECT_EQ(post("forget", ids_body({kIdA, kIdB, kIdC, kIdD, kIdE, kIdF, kIdG, kIdA})).body, R"({"ok":true})");
  EXPECT_TRUE(saved_index().empty());
  EXPECT_EQ(*read_file(h->data_dir() / "photos.json"), "{}");
  EXPECT_FALSE(std::filesystem::exists(copy_in(library(), kIdA)));
  EXPECT_TRUE(std::filesystem::exists(library() / "12" / "other.jpg"));
  EXPECT_TRUE(std::filesystem::exists(outside / (std::string(kIdC) + ".jpg")));
  EXPECT_TRUE(std::filesystem::exists(user / "linked.jpg"));
  // A link named like a copy is not a copy: neither it nor its target goes.
  EXPECT_TRUE(std::filesystem::is_symlink(copy_in(library(), kIdE)));
  EXPECT_TRUE(std::filesystem::exists(outside / "target.jpg"));
  // A folder of the library that links elsewhere leads outside the roots.
  EXPECT_TRUE(std::filesystem::exists(outside / (std::string(kIdF) + ".jpg")));
}

TEST_F(ForgetTest, ALibraryReachedThroughALinkStillHasItsCopiesDeleted) {
  TempDir real;
  photos::RecordMap records;
  HarnessOptions options;
  options.prepare = [&](const std::filesystem::path& data_dir) {
    // The library folder itself is a link. A copy inside it still counts as inside the library, so
    // the link is resolved before the roots are compared.
    std::filesystem::create_directory_symlink(real.path(), data_dir / "anh-goc");
    put_file(copy_in(real.path(), kIdA), "stored");
    records[kIdA] = photos::Record{copy_in(data_dir / "anh-goc", kIdA).string(), true, "a", 6, 0};
    std::ofstream(data_dir / "photos.json") << photos::index_text(records);
  };
  start(std::nullopt, options);
  EXPECT_EQ(post("forget", ids_body({kIdA})).body, R"({"ok":true})");
  EXPECT_FALSE(std::filesystem::exists(copy_in(real.path(), kIdA)));
}

TEST_F(ForgetTest, ARegisteredLibraryFolderIsARootToo) {
  TempDir chosen;
  photos::RecordMap records;
  records[kIdA] = photos::Record{copy_in(chosen.path(), kIdA).string(), true, "a", 6, 0};
  put_file(copy_in(chosen.path(), kIdA), "stored");
  start(records);
  // Before the folder is the library, it is outside every root.
  EXPECT_EQ(post("forget", ids_body({kIdA})).body, R"({"ok":true})");
  EXPECT_TRUE(std::filesystem::exists(copy_in(chosen.path(), kIdA)));

  // The server starts again with the same records, because the first forget removed A from the
  // index.
  start(records);
  h->pickers().answer_folder(chosen.path().string() + "\n");
  const auto picked = parse_json(h->request(HttpRequest{"POST", "/__desktop/folders/pick", {}, ""}).body);
  ASSERT_TRUE(picked && picked->contains("id"));
  // The library folder is set by the picked folder's id. Once registered, that folder is a root
  // and the copy is deleted.
  const std::string settings = R"({"storage.libraryFolder":")" + (*picked)["id"].get<std::string>() + "\"}";
  ASSERT_EQ(h->request(HttpRequest{"POST", "/__desktop/settings", {}, settings}).status, 200);
  EXPECT_EQ(post("forget", ids_body({kIdA})).body, R"({"ok":true})");
  EXPECT_FALSE(std::filesystem::exists(copy_in(chosen.path(), kIdA)));
}

TEST_F(ForgetTest, AFailedSaveDeletesNothing) {
  photos::RecordMap records;
  HarnessOptions options;
  options.prepare = [&](const std::filesystem::path& data_dir) {
    put_file(copy_in(data_dir / "anh-goc", kIdA), "stored");
    records[kIdA] = photos::Record{copy_in(data_dir / "anh-goc", kIdA).string(), true, "a", 6, 0};
    std::ofstream(data_dir / "photos.json") << photos::index_text(records);
  };
  start(std::nullopt, options);
  // A folder in place of photos.json: the rename over it fails.
  std::filesystem::remove(h->data_dir() / "photos.json");
  // A non-empty folder now holds the photos.json name, so saving the index over it fails.
  std::filesystem::create_directories(h->data_dir() / "photos.json" / "x");
  const auto result = post("forget", ids_body({kIdA}));
  EXPECT_EQ(result.status, 500);
  EXPECT_EQ(result.body, R"({"error":"io"})");
  // The save failed, so the stored copy must still exist. Deletion happens only after a successful
  // save.
  EXPECT_TRUE(std::filesystem::exists(copy_in(library(), kIdA)));
  EXPECT_TRUE(h->state().api.photos.index.records.empty());
}

}  // namespace
}  // namespace velumora::test
