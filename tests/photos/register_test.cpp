// Registration of originals (photos/register) through the real server:
// this system's slot lookup, and injected lookups that lead to the link and
// copy paths, the time tolerance, the item rules and a disk that fills up.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <mutex>
#include <set>

#include "photo_fixture.h"
#include "photos/registration.h"
#include "support/fake_data_file_writer.h"
#include "support/fake_part_copier.h"

namespace velumora::test {
namespace {

namespace fs = std::filesystem;

// The three ids differ only in their first two hex digits, so each copy lands in its own library
// sub-folder: "0a", "0b" or "0c".
constexpr char kIdA[] = "p_0a23456789abcdef01234567";
constexpr char kIdB[] = "p_0b23456789abcdef01234567";
constexpr char kIdC[] = "p_0c23456789abcdef01234567";

// `extra` is pasted before the closing brace, so it must begin with a comma. For example,
// item(kIdA, 1, 3) gives {"id":"p_0a…","slot":1,"size":3}.
std::string item(const std::string& id, uint32_t slot, uint64_t size, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","slot":)" + std::to_string(slot) + R"(,"size":)" + std::to_string(size) + extra +
         "}";
}

// An empty list gives {"items":[]}.
std::string items_body(const std::vector<std::string>& items) {
  std::string body = R"({"items":[)";
  for (size_t i = 0; i < items.size(); ++i) body += (i ? "," : "") + items[i];
  return body + "]}";
}

// Builds the expected reply with one object per outcome, in request order. Tests compare whole
// bodies byte for byte, so member order and spacing must match the server's output exactly.
std::string results(const std::vector<std::pair<std::string, std::string>>& outcomes) {
  std::string out = R"({"results":[)";
  for (size_t i = 0; i < outcomes.size(); ++i) {
    out += (i ? "," : "") + std::string(R"({"id":")") + outcomes[i].first + R"(","stored":")" + outcomes[i].second +
           R"("})";
  }
  return out + "]}";
}

class RegisterTest : public PhotoTest {
 protected:
  // Starts the program with `records` and "storage.originals" set to
  // `storage` (none: unset), then puts in a lookup that answers each slot
  // from `paths` (failure kind 2 for slots it does not know).
  void start_with(const photos::RecordMap& records, std::optional<std::string> storage) {
    HarnessOptions options;
    // The hook writes settings.json into the data folder only when a storage value is given; with
    // none, the setting stays unset.
    options.prepare = [storage](const fs::path& data_dir) {
      if (storage) std::ofstream(data_dir / "settings.json") << R"({"storage.originals":")" + *storage + R"("})";
    };
    start(records, std::move(options));
    // The lookup is swapped into the running state after start. Each call is logged in `lookups`
    // under `mutex`. For each slot it answers the next queued failure kind from `kinds` if there
    // is one, otherwise the known path, and otherwise failure kind 2.
    h->state().api.photos.slot_lookup = [this](const std::vector<uint32_t>& slots) {
      std::lock_guard lock(mutex);
      lookups.push_back(slots);
      std::vector<photos::SlotResult> answers;
      for (uint32_t slot : slots) {
        auto it = kinds.find(slot);
        if (it != kinds.end() && !it->second.empty()) {
          // Using in_place_type<unsigned> builds the failure alternative of SlotResult; passing a
          // path builds the other alternative.
          answers.emplace_back(std::in_place_type<unsigned>, it->second.front());
          it->second.erase(it->second.begin());
        } else if (paths.contains(slot)) {
          answers.emplace_back(paths.at(slot));
        } else {
          answers.emplace_back(std::in_place_type<unsigned>, 2u);
        }
      }
      return answers;
    };
  }

  // This is where copy mode is expected to put stored copies; link mode must leave it absent.
  fs::path library() const { return h->data_dir() / "anh-goc"; }

  std::mutex mutex;
  std::map<uint32_t, fs::path> paths;
  // Queued kinds are used up front first. For example, {3, {1, 1}} makes the first two lookups of
  // slot 3 fail with kind 1, and any later lookup answers from `paths`.
  std::map<uint32_t, std::vector<unsigned>> kinds;  // failures answered first, in order
  // Holds each call's slot list in call order, so a test can see which slots were asked for and
  // how many times.
  std::vector<std::vector<uint32_t>> lookups;
};

TEST_F(RegisterTest, ThisSystemsLookupAnswersNoneAndChangesNothing) {
  // start, unlike start_with, keeps this system's own lookup, so every item answers "none",
  // repeated ids included. Neither the index file nor the library folder is created.
  start(std::nullopt);
  put_file(user / "a.jpg", "abc");
  const auto result = post("register", items_body({item(kIdA, 1, 3), item(kIdB, 2, 3), item(kIdA, 3, 3)}));
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, results({{kIdA, "none"}, {kIdB, "none"}, {kIdA, "none"}}));
  EXPECT_FALSE(fs::exists(h->data_dir() / "photos.json"));
  EXPECT_FALSE(fs::exists(h->data_dir() / "anh-goc"));
  EXPECT_EQ(post("register", R"({"items":[]})").body, R"({"results":[]})");
}

TEST_F(RegisterTest, ARegisteredFileOfTheSameSizeIsConfirmedWithoutALookup) {
  const auto [id, record] = link_record("kept.jpg", "kept bytes");
  // Both ids are already recorded with the sizes the items give, 10 and 4 bytes. Each is confirmed
  // in its recorded mode without a lookup, and the saved index equals the starting records.
  photos::RecordMap records{{id, record}, {kIdB, photos::Record{(user / "stored.jpg").string(), true, "s", 4, 0}}};
  put_file(user / "stored.jpg", "4444");
  start_with(records, "copy");
  const auto result = post("register", items_body({item(id, 1, 10), item(kIdB, 2, 4)}));
  EXPECT_EQ(result.body, results({{id, "link"}, {kIdB, "copy"}}));
  EXPECT_TRUE(lookups.empty());
  EXPECT_EQ(saved_index(), records);
}

TEST_F(RegisterTest, LinkModeRecordsTheFileWhereItLies) {
  const auto [id, old] = link_record("old.jpg", "old");
  start_with({{id, old}}, "Copy");  // any other text than "copy" is link
  put_file(user / "new.JPG", "a new file");
  // set_mtime takes milliseconds; the item's lastModified below equals it exactly.
  set_mtime(user / "new.JPG", 1700000000000);
  paths[1] = user / "new.JPG";
  paths[2] = user / "new.JPG";
  // The registered id's file changed size: it is looked up and replaced.
  const auto result = post("register", items_body({item(kIdA, 1, 10, R"(,"name":"Holiday","lastModified":1700000000000)"),
                                                   item(id, 2, 10)}));
  EXPECT_EQ(result.body, results({{kIdA, "link"}, {id, "link"}}));
  const photos::Record expected{(user / "new.JPG").string(), false, "Holiday", 10, 1700000000000};
  EXPECT_EQ(saved_index().at(kIdA), expected);
  // The replacing record has an empty name because that item gave no name.
  EXPECT_EQ(saved_index().at(id).name, "");
  EXPECT_FALSE(fs::exists(library()));
}

// The copy is named by the id and the lower-cased extension, and the original is left in place.
// The record is marked as a copy and keeps the item's name and size and the file's time. The part
// list ends as "[]".
TEST_F(RegisterTest, CopyModeStoresACopyInTheLibraryFolder) {
  start_with({}, "copy");
  put_file(user / "a.webp", "original bytes");
  set_mtime(user / "a.webp", 1600000000500);
  paths[7] = user / "a.webp";
  const auto result = post("register", items_body({item(kIdA, 7, 14, R"(,"name":"A")")}));
  EXPECT_EQ(result.body, results({{kIdA, "copy"}}));
  const fs::path stored = photos::stored_copy_path(library(), kIdA, "webp");
  EXPECT_EQ(*read_file(stored), "original bytes");
  EXPECT_EQ(*read_file(user / "a.webp"), "original bytes");
  EXPECT_EQ(saved_index().at(kIdA), (photos::Record{stored.string(), true, "A", 14, 1600000000500}));
  EXPECT_EQ(*read_file(h->data_dir() / "folder-parts.json"), "[]");
}

// The part files of all copies are listed, flushed, in one rewrite of the
// list before the first is created; no copy flushes the list again.
TEST_F(RegisterTest, TheCopiesOfOneRequestShareOneFlushOfThePartList) {
  start_with({}, "copy");
  ScriptedDataFileWriter writer;
  // The scripted writer captures every save of the part list. It is put back to the system writer
  // right after the request, so the harness goes on with the real writer.
  h->state().api.part_files.writer = &writer;
  std::vector<std::string> items;
  std::set<std::string> parts;
  const std::string ids[] = {kIdA, kIdB, kIdC};
  for (uint32_t slot = 0; slot < 3; ++slot) {
    put_file(user / ("f" + std::to_string(slot) + ".png"), "bytes " + std::to_string(slot));
    paths[slot] = user / ("f" + std::to_string(slot) + ".png");
    items.push_back(item(ids[slot], slot, 7));
    // Each part file is its stored copy's path plus ".velumora-part"; the one flushed save must
    // list exactly these.
    parts.insert(photos::stored_copy_path(library(), ids[slot], "png").string() + ".velumora-part");
  }
  const auto result = post("register", items_body(items));
  h->state().api.part_files.writer = &system_data_file_writer();
  EXPECT_EQ(result.body, results({{kIdA, "copy"}, {kIdB, "copy"}, {kIdC, "copy"}}));
  std::vector<ScriptedDataFileWriter::Save> flushed;
  for (const auto& save : writer.saves()) {
    // Only saves made with kPowerLoss durability count as flushes; the later saves, ending with
    // "[]", clear the list after the copies.
    if (save.durability == Durability::kPowerLoss) flushed.push_back(save);
  }
  ASSERT_EQ(flushed.size(), 1u);
  const auto listed = parse_json(flushed[0].bytes);
  ASSERT_TRUE(listed && listed->is_array());
  // The parts are compared as a set because the test fixes no order for the listed paths.
  EXPECT_EQ(std::set<std::string>(listed->begin(), listed->end()), parts);
  EXPECT_EQ(writer.saves().back().bytes, "[]");
  for (uint32_t slot = 0; slot < 3; ++slot) {
    EXPECT_EQ(*read_file(photos::stored_copy_path(library(), ids[slot], "png")), "bytes " + std::to_string(slot));
  }
}

// A link planted at the id's sub-folder of the library fails that item's
// copy: nothing is written through it, nothing is recorded.
TEST_F(RegisterTest, ACopyIsNeverWrittenThroughALinkAtTheIdsSubFolder) {
  start_with({}, "copy");
  TempDir outside;
  fs::create_directories(library());
  // The link replaces kIdA's "0a" sub-folder, while kIdB's "0b" sub-folder is plain. One request
  // therefore shows one item failing and the other copying.
  fs::create_directory_symlink(outside.path(), library() / "0a");
  put_file(user / "a.jpg", "original bytes");
  put_file(user / "b.jpg", "other bytes");
  paths[1] = user / "a.jpg";
  paths[2] = user / "b.jpg";
  const auto result = post("register", items_body({item(kIdA, 1, 14), item(kIdB, 2, 11)}));
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, results({{kIdA, "none"}, {kIdB, "copy"}}));
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_FALSE(saved_index().contains(kIdA));
  EXPECT_EQ(*read_file(photos::stored_copy_path(library(), kIdB, "jpg")), "other bytes");
  EXPECT_EQ(*read_file(h->data_dir() / "folder-parts.json"), "[]");
}

// A copy that cannot be looked at once made, reached as every read of a
// stored copy is, fails its item as a failed copy does: while the copy ran,
// its id's sub-folder was swapped for a link or moved away. The rename
// still lands (in the folder the writer holds open), but the item answers
// "none", has no record, and no record is ever written without its time.
TEST_F(RegisterTest, ACopyThatCannotBeLookedAtOnceMadeIsNotRecorded) {
  start_with({}, "copy");
  struct Case {
    std::string name;
    std::string id;
    std::function<void(const fs::path& sub_folder)> change;
  };
  const Case cases[] = {
      {"a link in place of the sub-folder", "p_1a23456789abcdef01234567",
       [](const fs::path& sub) {
         fs::rename(sub, sub.parent_path() / "moved-1a");
         fs::create_directory_symlink(sub.parent_path() / "moved-1a", sub);
       }},
      {"the sub-folder moved away", "p_1b23456789abcdef01234567",
       [](const fs::path& sub) { fs::rename(sub, sub.parent_path() / "moved-1b"); }},
  };
  put_file(user / "good.jpg", "good bytes");
  put_file(user / "bad.jpg", "bad bytes");
  set_mtime(user / "good.jpg", 1600000000000);
  set_mtime(user / "bad.jpg", 1600000000000);
  paths[1] = user / "good.jpg";
  paths[2] = user / "bad.jpg";
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The bad id's "1a" or "1b" sub-folder differs from every good id's "2…" sub-folder, so the
    // hook can tell the two items apart.
    const fs::path bad_sub = photos::stored_copy_path(library(), c.id, "jpg").parent_path();
    // Acts on the bad item's copy alone, found by the folder of its part file.
    HookedPartCopier copier([&](int out) {
      // The copier hands the hook the output descriptor. Reading the /proc/self/fd link for it
      // gives the part file's path, and the parent folder name of that path picks out the bad
      // item.
      const fs::path part = fs::read_symlink("/proc/self/fd/" + std::to_string(out));
      if (part.parent_path().filename() == bad_sub.filename()) c.change(bad_sub);
    });
    h->state().api.part_files.copier = &copier;
    char good_id[32];
    // A new good id each round, such as "p_2" with 22 zeros and then "1" in round 1. The good item
    // is then never already registered, and it really copies.
    std::snprintf(good_id, sizeof good_id, "p_2%023x", ++round);
    const auto result = post("register", items_body({item(good_id, 1, 10), item(c.id, 2, 9)}));
    // The system copier is put back before any assertion. A failing ASSERT returns early, and that
    // would leave installed a copier that refers to this iteration's locals.
    h->state().api.part_files.copier = &files::system_part_copier();

    EXPECT_EQ(result.status, 200);
    EXPECT_EQ(result.body, results({{good_id, "copy"}, {c.id, "none"}}));
    const auto index = saved_index();
    EXPECT_FALSE(index.contains(c.id));
    ASSERT_TRUE(index.contains(good_id));
    EXPECT_EQ(index.at(good_id).mtime, 1600000000000);
    // This checks that every saved record carries a nonzero time.
    for (const auto& [id, record] : index) EXPECT_NE(record.mtime, 0) << id;
    EXPECT_EQ(*read_file(h->data_dir() / "folder-parts.json"), "[]");
  }
}

TEST_F(RegisterTest, FilesThatDoNotMatchTheItemAnswerNone) {
  start_with({}, std::nullopt);
  put_file(user / "photo.jpg", "12345");
  set_mtime(user / "photo.jpg", 1000000010000);
  put_file(user / "photo.gif", "12345");
  fs::create_directory(user / "folder.jpg");
  struct Case {
    std::string extra;  // members after "size"
    fs::path path;
    uint64_t size;
    std::string stored;
  };
  // The file's time is 1,000,000,010,000 ms. Values 2,000 ms off either way still link, and values
  // 2,001 ms off answer none. A lastModified of 0, a negative number or a string does not block
  // the match. A size of 6 for 5 bytes, a gif, a folder named .jpg and a missing file all answer
  // none.
  const Case cases[] = {
      {R"(,"lastModified":1000000012000)", user / "photo.jpg", 5, "link"},
      {R"(,"lastModified":1000000008000)", user / "photo.jpg", 5, "link"},
      {R"(,"lastModified":1000000012001)", user / "photo.jpg", 5, "none"},
      {R"(,"lastModified":1000000007999)", user / "photo.jpg", 5, "none"},
      {R"(,"lastModified":0)", user / "photo.jpg", 5, "link"},
      {R"(,"lastModified":-5)", user / "photo.jpg", 5, "link"},
      {R"(,"lastModified":"1")", user / "photo.jpg", 5, "link"},
      {"", user / "photo.jpg", 6, "none"},
      {"", user / "photo.gif", 5, "none"},
      {"", user / "folder.jpg", 0, "none"},
      {"", user / "missing.jpg", 5, "none"},
  };
  uint32_t slot = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra + " " + c.path.string());
    paths[++slot] = c.path;
    // Each case gets a new slot and id, so no case is confirmed by an earlier registration. Slot 1
    // gives "p_", 20 zeros and "1001", which is 24 digits.
    const std::string id = "p_" + std::string(20, '0') + std::to_string(1000 + slot);
    EXPECT_EQ(post("register", items_body({item(id, slot, c.size, c.extra)})).body, results({{id, c.stored}}));
  }
}

TEST_F(RegisterTest, ItemRulesAreCheckedBeforeAnythingIsRegistered) {
  start_with({}, std::nullopt);
  put_file(user / "t.jpg", "x");
  set_mtime(user / "t.jpg", 2013);
  paths[10000000] = user / "t.jpg";
  struct Case {
    std::string body;
    long status;
    std::string reply;
  };
  const std::string long_name(300, 'n');
  // Any bad item rejects the whole request, so kIdB beside the bad kIdA is never registered. Slot
  // 10,000,000 is accepted, and 10,000,001 is rejected.
  const Case cases[] = {
      {"[]", 400, R"({"error":"bad_request"})"},
      {R"({"items":{}})", 400, R"({"error":"bad_request"})"},
      {items_body({item(kIdA, 10000001, 1)}), 400, R"({"error":"bad_request"})"},
      {items_body({item(kIdB, 1, 1), R"({"id":")" + std::string(kIdA) + R"(","slot":1,"size":12.0})"}), 400,
       R"({"error":"bad_request"})"},
      {items_body({R"({"id":")" + std::string(kIdA) + R"(","slot":-1,"size":1})"}), 400, R"({"error":"bad_request"})"},
      {items_body({R"({"id":")" + std::string(kIdA) + R"(","slot":1.5,"size":1})"}), 400, R"({"error":"bad_request"})"},
      {items_body({R"({"id":")" + std::string(kIdA) + R"(","size":1})"}), 400, R"({"error":"bad_request"})"},
      {items_body({R"({"id":"p_0A23456789abcdef01234567","slot":1,"size":1})"}), 400, R"({"error":"bad_request"})"},
      {items_body({"7"}), 400, R"({"error":"bad_request"})"},
      // 12.9 counts as 12: 2,001 ms from the file's time.
      {items_body({item(kIdA, 10000000, 1, R"(,"lastModified":12.9)")}), 200, results({{kIdA, "none"}})},
      {items_body({item(kIdA, 10000000, 1, R"(,"lastModified":13,"name":")" + long_name + R"(")")}), 200,
       results({{kIdA, "link"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 120));
    const auto result = post("register", c.body);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.reply);
  }
  // Only the last case registers anything, and it keeps the first 255 of the name's 300 bytes. Its
  // lastModified of 13 ms is exactly 2,000 ms from the file's time of 2013.
  EXPECT_EQ(saved_index().at(kIdA).name, std::string(255, 'n'));
  EXPECT_EQ(saved_index().size(), 1u);
}

TEST_F(RegisterTest, FiveThousandItemsAreAcceptedAndOneMoreIsTooMany) {
  start(std::nullopt);
  std::vector<std::string> items;
  for (int i = 0; i < 5001; ++i) {
    char id[32];
    // The ids are "p_" plus the 24-digit hex form of i, so all 5001 are distinct and well formed.
    std::snprintf(id, sizeof id, "p_%024x", i);
    items.push_back(item(id, static_cast<uint32_t>(i), 1));
  }
  const auto too_many = post("register", items_body(items));
  EXPECT_EQ(too_many.status, 413);
  EXPECT_EQ(too_many.body, R"({"error":"too_large"})");
  items.pop_back();
  const auto result = post("register", items_body(items));
  EXPECT_EQ(result.status, 200);
  const auto reply = parse_json(result.body);
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["results"].size(), 5000u);
}

TEST_F(RegisterTest, RepeatedIdsShareTheFirstOutcomeAndPassingFailuresAreAskedOnce) {
  start_with({}, std::nullopt);
  put_file(user / "one.jpg", "1");
  put_file(user / "two.jpg", "2");
  put_file(user / "three.jpg", "3");
  paths = {{1, user / "one.jpg"}, {2, user / "two.jpg"}, {3, user / "three.jpg"}, {4, user / "one.jpg"}};
  // Slot 1 fails once with kind 0 and then answers one.jpg. Slot 3 fails with kind 1 twice, and
  // slot 4 fails with kind 3.
  kinds = {{1, {0}}, {3, {1, 1}}, {4, {3}}};
  const auto result = post("register", items_body({item(kIdA, 1, 1), item(kIdA, 2, 1), item(kIdB, 3, 1),
                                                   item(kIdC, 4, 1)}));
  // Slot 2 is never asked for; slot 3 fails twice and stays undecided.
  EXPECT_EQ(result.body, results({{kIdA, "link"}, {kIdA, "link"}, {kIdB, "none"}, {kIdC, "none"}}));
  // The second lookup asks again only for slots 1 and 3, so kinds 0 and 1 are retried and kind 3
  // is not. Slot 2 repeats kIdA and takes slot 1's outcome without a lookup.
  EXPECT_EQ(lookups, (std::vector<std::vector<uint32_t>>{{1, 3, 4}, {1, 3}}));
  EXPECT_EQ(saved_index().at(kIdA).path, (user / "one.jpg").string());
}

TEST_F(RegisterTest, AFullDiskKeepsTheRecordsOfTheCopiesAlreadyMade) {
  start_with({}, "copy");
  FailingPartCopier copier;
  // The first two copies succeed and the third fails as a full disk. The whole reply becomes 507,
  // but the two records already made are kept.
  copier.fail_copies_after(2);
  h->state().api.part_files.copier = &copier;
  for (uint32_t slot : {1u, 2u, 3u}) {
    put_file(user / ("f" + std::to_string(slot) + ".jpg"), "bytes " + std::to_string(slot));
    paths[slot] = user / ("f" + std::to_string(slot) + ".jpg");
  }
  const auto result = post("register", items_body({item(kIdA, 1, 7), item(kIdB, 2, 7), item(kIdC, 3, 7)}));
  h->state().api.part_files.copier = &files::system_part_copier();
  EXPECT_EQ(result.status, 507);
  EXPECT_EQ(result.body, R"({"error":"disk_full"})");
  const auto index = saved_index();
  ASSERT_EQ(index.size(), 2u);
  for (const auto& [id, name] : {std::pair{kIdA, "bytes 1"}, std::pair{kIdB, "bytes 2"}}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(*read_file(index.at(id).path), name);
    EXPECT_TRUE(index.at(id).copy);
  }
  const fs::path third = photos::stored_copy_path(library(), kIdC, "jpg");
  EXPECT_FALSE(fs::exists(third));
  // The failed copy leaves neither a stored file nor a part file, and the part list is cleared.
  EXPECT_FALSE(fs::exists(third.string() + ".velumora-part"));
  EXPECT_EQ(*read_file(h->data_dir() / "folder-parts.json"), "[]");
}

}  // namespace
}  // namespace velumora::test
