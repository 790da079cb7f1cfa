// The photo routes summary, info, open, reveal and rekey, and the photo
// table of the dispatcher, through the real server.
#include <gtest/gtest.h>

#include "desktop_api/dispatcher.h"
#include "photos/state.h"
#include "photo_fixture.h"

namespace velumora::test {
namespace {

// Two well-formed ids that never match a real file's content, so routes given them find no record
// unless a test adds one under that id.
constexpr char kIdA[] = "p_0123456789abcdef01234567";
constexpr char kIdB[] = "p_1123456789abcdef01234567";

std::string id_body(const std::string& id) { return R"({"id":")" + id + "\"}"; }

TEST_F(PhotoTest, TheDispatcherKnowsTheBuiltOperationsOnly) {
  start();
  struct Case {
    std::string method;
    std::string op;
    long status;
  };
  // Each known operation sent with the wrong method gets 405. An empty name, a different letter
  // case or a trailing slash gets 404, so names are matched exactly.
  const Case cases[] = {
      {"POST", "file", 405},      {"POST", "decoded", 405},   {"PUT", "decoded", 405},
      {"POST", "summary", 405},   {"GET", "info", 405},       {"GET", "forget", 405},
      {"GET", "prefetch", 405},   {"GET", "register", 405},   {"GET", "relink", 405},
      {"POST", "apps", 405},      {"GET", "open-with", 405},  {"GET", "apps/remove", 405},
      {"GET", "apps/add", 405},   {"GET", "", 404},           {"GET", "Summary", 404},
      {"GET", "summary/", 404},   {"POST", "apps/", 404},     {"POST", "apps/Add", 404},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.op);
    const auto result = h->request(HttpRequest{c.method, "/__desktop/photos/" + c.op, {}, std::nullopt});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.status == 404 ? R"({"error":"not_found"})" : R"({"error":"method_not_allowed"})");
  }
  // A GET of "file" or "decoded" that reaches the dispatcher is refused too.
  for (const std::string op : {"file", "decoded"}) {
    server::BodyReader no_body(nullptr);
    // The request is built by hand and given straight to handle_desktop_api, so the server's own
    // routing of these two names is skipped.
    http::ApiRequest request{std::nullopt, "GET", "/__desktop/photos/" + op, "id=" + std::string(kIdA), no_body};
    const auto reply = desktop_api::handle_desktop_api(h->state().api, request);
    EXPECT_EQ(reply.status, 405);
    EXPECT_EQ(json_text(reply.value), R"({"error":"method_not_allowed"})");
  }
}

TEST_F(PhotoTest, SummaryCountsRecordsAndNamesTheLibraryFolder) {
  start();
  EXPECT_EQ(get("summary").body, R"({"copy":0,"copyBytes":0,"libraryDir":"anh-goc","link":0})");

  photos::RecordMap records;
  // The copy sizes are (2^64−2) and 5. A wrapping sum would give 3, but the expected copyBytes is
  // 2^64−1, so the total stops at the largest value.
  records[kIdA] = photos::Record{"/lib/a.jpg", true, "a", UINT64_MAX - 1, 0};
  records[kIdB] = photos::Record{"/lib/b.jpg", true, "b", 5, 0};
  records["p_2123456789abcdef01234567"] = photos::Record{"/u/c.jpg", false, "c", 9, 0};
  start(records);
  EXPECT_EQ(get("summary").body, R"({"copy":2,"copyBytes":18446744073709551615,"libraryDir":"anh-goc","link":1})");

  // A registered folder named by the setting; once it is gone, the default.
  TempDir library_parent;
  // A name with non-ASCII letters checks that libraryDir carries the folder's own name through the
  // JSON reply unchanged.
  const auto library = library_parent / "Ảnh thư viện";
  std::filesystem::create_directory(library);
  // The fake picker answers the next folder pick with this path. The pick route replies with an
  // id, and the settings request then refers to that id.
  h->pickers().answer_folder(library.string() + "\n");
  const auto picked = parse_json(h->request(HttpRequest{"POST", "/__desktop/folders/pick", {}, ""}).body);
  ASSERT_TRUE(picked && picked->contains("id"));
  const std::string folder_id = (*picked)["id"];
  ASSERT_EQ(h->request(HttpRequest{"POST", "/__desktop/settings", {}, R"({"storage":{"libraryFolder":")" + folder_id + "\"}}"}).status, 200);
  EXPECT_EQ(get("summary").body, R"({"copy":2,"copyBytes":18446744073709551615,"libraryDir":"Ảnh thư viện","link":1})");
  // After the registered folder is deleted, summary falls back to the default name instead of
  // reporting a folder that is gone.
  std::filesystem::remove(library);
  EXPECT_EQ(get("summary").body, R"({"copy":2,"copyBytes":18446744073709551615,"libraryDir":"anh-goc","link":1})");
  // The settings route accepts a dotted key with a number value, and summary still reports the
  // default.
  ASSERT_EQ(h->request(HttpRequest{"POST", "/__desktop/settings", {}, R"({"storage.libraryFolder":5})"}).status, 200);
  EXPECT_EQ(parse_json(get("summary").body)->at("libraryDir"), "anh-goc");
}

TEST_F(PhotoTest, InfoReportsTheFileWhenItIsThereElseTheRecord) {
  const auto [id, record] = link_record("a.tif", "12345");
  photos::RecordMap records{{id, record}};
  // A copy record whose file is absent gets exists false, and its recorded size and mtime are
  // reported as stored, even the negative mtime.
  records[kIdA] = photos::Record{(user / "gone.jpg").string(), true, "gone", 7, -3};
  // A record whose path is a directory also gets exists false, so only a regular file counts as
  // present.
  records[kIdB] = photos::Record{user.path().string(), false, "dir", 8, 4};
  start(records);
  // The time is set after start, so the 1700000000123 in the reply can only come from the file on
  // disk and not from the record.
  set_mtime(user / "a.tif", 1'700'000'000'123);

  struct Case {
    std::string body;
    long status;
    std::string reply;
  };
  // An unknown but well-formed id gets 404. An id with uppercase hex, a JSON array, a non-string
  // id, truncated JSON and an empty body each get 400.
  const Case cases[] = {
      {id_body(id), 200,
       R"({"exists":true,"mode":"link","mtime":1700000000123,"name":"a.tif","path":")" + record.path + R"(","size":5})"},
      {id_body(kIdA), 200,
       R"({"exists":false,"mode":"copy","mtime":-3,"name":"gone","path":")" + (user / "gone.jpg").string() + R"(","size":7})"},
      {id_body(kIdB), 200,
       R"({"exists":false,"mode":"link","mtime":4,"name":"dir","path":")" + user.path().string() + R"(","size":8})"},
      {id_body("p_2123456789abcdef01234567"), 404, R"({"error":"missing"})"},
      {id_body("p_0123456789ABCDEF01234567"), 400, R"({"error":"bad_request"})"},
      {"[\"" + id + "\"]", 400, R"({"error":"bad_request"})"},
      {R"({"id":5})", 400, R"({"error":"bad_request"})"},
      {"{", 400, R"({"error":"bad_request"})"},
      {"", 400, R"({"error":"bad_request"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const auto result = post("info", c.body);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.reply);
  }
}

TEST_F(PhotoTest, JsonBodiesMayHaveFourMebibytes) {
  start();
  const std::string head = R"({"id":")" + std::string(kIdA) + R"(","pad":")";
  // The padding is 4194304 minus the head and the two closing characters, so the body is exactly 4
  // MiB. The over body uses one more 'x', making 4194305 bytes.
  const std::string exact = head + std::string(4194304 - head.size() - 2, 'x') + "\"}";
  ASSERT_EQ(exact.size(), 4194304u);
  const std::string over = head + std::string(4194304 - head.size() - 1, 'x') + "\"}";
  struct Case {
    const std::string* body;
    bool chunked;
    long status;
  };
  // The 4 MiB body is read and parsed, since it reaches the lookup and gets 404 for the absent
  // kIdA. One byte more gets 413, whether the body is sent with a length or chunked.
  const Case cases[] = {{&exact, false, 404}, {&exact, true, 404}, {&over, false, 413}, {&over, true, 413}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.body->size()) + (c.chunked ? " chunked" : ""));
    std::vector<std::string> headers;
    if (c.chunked) headers.push_back("Transfer-Encoding: chunked");
    EXPECT_EQ(post("info", *c.body, headers).status, c.status);
  }
}

TEST_F(PhotoTest, OpenAndRevealHandOverOnlyUsablePhotoFiles) {
  const auto [id, record] = link_record("a.JPG", "jpeg bytes");
  const auto [tif_id, tif_record] = link_record("b.tif", "tiff bytes");
  // A symlink to an existing original is accepted and handed over under the link's own path. A
  // dangling link counts as missing.
  std::filesystem::create_symlink(user / "a.JPG", user / "link.jpg");
  std::filesystem::create_symlink(user / "nothing.jpg", user / "dangling.jpg");
  constexpr char kLink[] = "p_3123456789abcdef01234567";
  constexpr char kDangling[] = "p_4123456789abcdef01234567";
  constexpr char kRelative[] = "p_5123456789abcdef01234567";
  constexpr char kDashed[] = "p_6123456789abcdef01234567";
  photos::RecordMap records{{id, record}, {tif_id, tif_record}};
  records[kLink] = photos::Record{(user / "link.jpg").string(), false, "l", 10, 0};
  records[kDangling] = photos::Record{(user / "dangling.jpg").string(), false, "d", 10, 0};
  // These two paths are relative. After the working folder changes, both name existing files, but
  // they must still be refused.
  records[kRelative] = photos::Record{"a.JPG", false, "r", 10, 0};
  records[kDashed] = photos::Record{"--help.jpg", false, "r", 10, 0};
  start(records);
  // Relative paths that exist from the program's working folder still count
  // as missing.
  std::filesystem::current_path(user.path());
  // This file is created only so that the dashed relative name exists from the working folder.
  put_file(user / "--help.jpg", "x");

  struct Case {
    std::string id;
    long status;
    std::string handed;  // the path the opener and the file manager get
  };
  // The .JPG record passes and the .tif record gets 404 although its file exists, so the extension
  // decides, whatever its letter case.
  const Case cases[] = {
      {id, 200, record.path},
      {kLink, 200, (user / "link.jpg").string()},
      {tif_id, 404, ""},
      {kDangling, 404, ""},
      {kRelative, 404, ""},
      {kDashed, 404, ""},
      {kIdA, 404, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    // The counts are taken before each request so that refused cases can show that nothing new
    // reached the opener or the file manager.
    const size_t opened_before = h->opener().opened().size();
    const size_t revealed_before = h->file_manager().revealed().size();
    const auto opened = post("open", id_body(c.id));
    const auto revealed = post("reveal", id_body(c.id));
    EXPECT_EQ(opened.status, c.status);
    EXPECT_EQ(revealed.status, c.status);
    if (c.status == 200) {
      EXPECT_EQ(opened.body, R"({"ok":true})");
      EXPECT_EQ(h->opener().opened().back(), c.handed);
      EXPECT_EQ(h->file_manager().revealed().back(), std::filesystem::path(c.handed));
    } else {
      EXPECT_EQ(opened.body, R"({"error":"missing"})");
      EXPECT_EQ(h->opener().opened().size(), opened_before);
      EXPECT_EQ(h->file_manager().revealed().size(), revealed_before);
    }
  }
  // The working folder is moved off the temporary folder, which is removed when the test ends.
  std::filesystem::current_path("/");

  // When the fakes report failure, open replies with the io error and reveal with status 500.
  h->opener().fails = true;
  h->file_manager().fails = true;
  EXPECT_EQ(post("open", id_body(id)).body, R"({"error":"io"})");
  EXPECT_EQ(post("reveal", id_body(id)).status, 500);
}

TEST_F(PhotoTest, RekeyRecordsALinkedFileUnderItsNewContentsId) {
  auto [old_id, record] = link_record("a.jpg", "old content");
  const auto [copy_id, copy_record] = link_record("c.jpg", "copy");
  photos::RecordMap records{{old_id, record}, {copy_id, copy_record}};
  records[copy_id].copy = true;
  records[kIdA] = photos::Record{user.path().string(), false, "dir", 1, 1};
  start(records);

  // Rewriting the file changes its content and so its id. new_id is computed with the same
  // photo_id_of_file the fixture uses.
  put_file(user / "a.jpg", "new content!");
  set_mtime(user / "a.jpg", 1'650'000'000'000);
  const std::string new_id = *photos::photo_id_of_file(user / "a.jpg");
  auto rekey = [&](const std::string& from, const std::string& to) {
    return post("rekey", R"({"from":")" + from + R"(","to":")" + to + "\"}");
  };
  struct Case {
    std::string from;
    std::string to;
    long status;
    std::string reply;
  };
  // A malformed target or an empty source gets 400. An unknown source or a directory record gets
  // 404, and a copy record gets not_link. A target that differs from the file's current content id
  // gets changed_again.
  const Case refusals[] = {
      {old_id, "p_x", 400, R"({"error":"bad_request"})"},
      {"", new_id, 400, R"({"error":"bad_request"})"},
      {kIdB, new_id, 404, R"({"error":"missing"})"},
      {copy_id, copy_id, 409, R"({"error":"not_link"})"},
      {kIdA, new_id, 404, R"({"error":"missing"})"},
      {old_id, kIdB, 409, R"({"error":"changed_again"})"},
  };
  for (const auto& c : refusals) {
    SCOPED_TRACE(c.from + " → " + c.to);
    const auto result = rekey(c.from, c.to);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.reply);
  }
  // None of the refused requests changed the saved index.
  EXPECT_EQ(saved_index(), records);

  // The size 12 is the length of "new content!". The old id's record stays in the index, and a new
  // record is added under new_id with the file's name, size and mtime.
  EXPECT_EQ(rekey(old_id, new_id).body, R"({"ok":true,"size":12})");
  auto expected = records;
  expected[new_id] = photos::Record{record.path, false, "a.jpg", 12, 1'650'000'000'000};
  EXPECT_EQ(saved_index(), expected);

  // The same id again refreshes size and time in place.
  set_mtime(user / "a.jpg", 1'660'000'000'000);
  // When source and target are the same id, the existing record's mtime is updated from the file
  // and no second entry is made.
  EXPECT_EQ(rekey(new_id, new_id).body, R"({"ok":true,"size":12})");
  expected[new_id].mtime = 1'660'000'000'000;
  EXPECT_EQ(saved_index(), expected);
}

TEST_F(PhotoTest, StartUpLoadsTheIndexAndSizesTheBudgetFromTheMachine) {
  struct Case {
    std::optional<uint64_t> memory;
    uint64_t budget;
  };
  // Unknown or zero memory gives 512 MiB, and up to 512 MiB gives 64 MiB. 8 GiB gives 1 GiB and 16
  // GiB gives 2 GiB, which 64 GiB does not go beyond. The file cache and the prefetch share one
  // value.
  const Case cases[] = {
      {std::nullopt, 536870912},          {uint64_t{0}, 536870912},
      {uint64_t{536870911}, 67108864},    {uint64_t{536870912}, 67108864},
      {uint64_t{8} << 30, uint64_t{1} << 30}, {uint64_t{16} << 30, uint64_t{2} << 30},
      {uint64_t{64} << 30, uint64_t{2} << 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.memory ? std::to_string(*c.memory) : "unknown");
    HarnessOptions options;
    options.machine = [&](FakeMachine& machine) { machine.memory = c.memory; };
    // Each pass starts a fresh harness with no photos.json, so the index and the app list both
    // start empty.
    start(std::nullopt, options);
    const photos::PhotoState& state = h->state().api.photos;
    EXPECT_EQ(state.volumes->budget->capacity, c.budget);
    EXPECT_EQ(state.volumes->budget->timeout, std::chrono::seconds(60));
    ASSERT_TRUE(state.prefetch.state());
    EXPECT_EQ(state.prefetch.state()->config.budget, c.budget);
    EXPECT_EQ(state.prefetch.state()->config.window, 24u);
    EXPECT_EQ(state.prefetch.state()->config.take_wait, std::chrono::seconds(120));
    EXPECT_EQ(state.prefetch.state()->config.idle, std::chrono::seconds(300));
    EXPECT_TRUE(state.index.records.empty());
    EXPECT_TRUE(state.apps.entries.empty());
    // Nothing is written until the first change.
    EXPECT_FALSE(std::filesystem::exists(h->data_dir() / "photos.json"));
    EXPECT_FALSE(std::filesystem::exists(h->data_dir() / "photo-apps.json"));
  }
}

TEST_F(PhotoTest, AnUnparsableIndexIsMovedAsideAndTheNextSaveWritesAFreshOne) {
  HarnessOptions options;
  options.prepare = [](const std::filesystem::path& data_dir) {
    // The text is cut off after the first key, so the index cannot be parsed.
    std::ofstream(data_dir / "photos.json") << "{\"p_0123456789abcdef01234567\":";
  };
  start(std::nullopt, options);
  EXPECT_EQ(get("summary").body, R"({"copy":0,"copyBytes":0,"libraryDir":"anh-goc","link":0})");
  // The unreadable index is kept byte for byte as photos.json.bad and no photos.json is left,
  // while summary reports an empty library.
  EXPECT_EQ(*read_file(h->data_dir() / "photos.json.bad"), "{\"p_0123456789abcdef01234567\":");
  EXPECT_FALSE(std::filesystem::exists(h->data_dir() / "photos.json"));
  // Even a forget with no ids counts as a change and writes a fresh empty index.
  EXPECT_EQ(post("forget", R"({"ids":[]})").body, R"({"ok":true})");
  EXPECT_EQ(*read_file(h->data_dir() / "photos.json"), "{}");
}

}  // namespace
}  // namespace velumora::test
