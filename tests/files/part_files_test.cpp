// Part files outlive neither the program nor a crash: the next start deletes
// those an earlier run listed, the exit deletes those of this run.
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>

#include "base/digest.h"
#include "base/files.h"
#include "base/text.h"
#include "desktop_api/folder_fixture.h"
#include "files/part_files.h"
#include "lib/run_events.h"
#include "support/fake_data_file_writer.h"
#include "support/harness.h"
#include "support/temp_dir.h"
#include "support/own_data_files.h"

namespace velumora::test {
namespace {

namespace fs = std::filesystem;
using files::PartChange;

std::string list_of(std::vector<fs::path> paths) {
  Json list = Json::array();
  for (const auto& p : paths) list.push_back(p.string());
  return list.dump();
}

std::string file_text(const fs::path& path) {
  auto bytes = read_file(path);
  return bytes ? *bytes : "<missing>";
}

void put(const fs::path& path) { std::ofstream(path) << "part"; }

TEST(LeftoverParts, AKilledRunsPartFilesAreDeletedAtTheNextStart) {
  TempDir user;
  const fs::path left = user / "book.tif.velumora-part";
  const fs::path mine = user / "notes.txt";                 // listed, but not a part file
  const fs::path missing = user / "gone.jpg.velumora-part";  // deleted already
  const fs::path stuck = user / "stuck.velumora-part";       // a folder: cannot be deleted as a file
  put(left);
  put(mine);
  fs::create_directory(stuck);
  put(stuck / "inside");

  Harness h({.prepare = [&](const fs::path& data) {
    std::ofstream(data / "folder-parts.json") << list_of({left, mine, missing, stuck});
  }});
  auto& parts = h.state().api.part_files;
  files::wait_for_leftover_cleanup(parts);

  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(mine));
  EXPECT_TRUE(fs::exists(stuck / "inside"));
  // What could not be deleted stays listed, for the exit and the next start.
  EXPECT_EQ(file_text(h.data_dir() / "folder-parts.json"), list_of({stuck}));
  EXPECT_EQ(parts.paths, std::vector<fs::path>{stuck});
}

TEST(LeftoverParts, TheListFileGoesWhenNothingIsLeft) {
  struct Case {
    std::string text;
    bool set_aside;  // else deleted
  };
  const Case cases[] = {
      {"[]", false}, {" [ ] ", false}, {R"(["/nowhere/x.velumora-part"])", false},
      {"[5]", true}, {"{}", true},     {"[", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Harness h({.prepare = [&](const fs::path& data) { std::ofstream(data / "folder-parts.json") << c.text; }});
    files::wait_for_leftover_cleanup(h.state().api.part_files);
    EXPECT_FALSE(fs::exists(h.data_dir() / "folder-parts.json"));
    // A malformed list is kept aside: the part files it names can still be
    // found, as no later list will name them.
    EXPECT_EQ(file_text(h.data_dir() / "folder-parts.json.bad"), c.set_aside ? c.text : "<missing>");
  }
}

TEST(LeftoverParts, APartFileOfThisRunIsNeverTakenForALeftover) {
  TempDir dir;
  const fs::path list_file = dir / "folder-parts.json";
  const fs::path old_part = dir / "old.velumora-part";
  const fs::path live_part = dir / "live.velumora-part";
  put(old_part);
  put(live_part);
  files::PartFileSet set(dir.path(), own_data_files());
  files::adopt_leftover_parts(set, {old_part, live_part});

  // A write of this run starts on the same target before the clean-up runs:
  // the list keeps naming the leftovers too.
  files::track_part_file(set, live_part, PartChange::kAdd);
  EXPECT_EQ(file_text(list_file), list_of({live_part, old_part}));

  files::remove_leftover_parts(set);
  EXPECT_FALSE(fs::exists(old_part));
  EXPECT_TRUE(fs::exists(live_part));
  EXPECT_EQ(file_text(list_file), list_of({live_part}));
  files::wait_for_leftover_cleanup(set);  // finished: returns at once
}

TEST_F(FolderTest, AnExitDeletesThePartFilesOfUnfinishedWrites) {
  ASSERT_EQ(write("a.bin", 0, false, "abc").status, 200);
  ASSERT_EQ(write("sub%2Fb.bin", 0, false, "abc").status, 200);
  ASSERT_EQ(write("done.bin", 0, true, "abc").status, 200);
  ASSERT_TRUE(fs::exists(user / "a.bin.velumora-part"));

  EXPECT_FALSE(lib::handle_run_event(h.app(), platform::RunEvent{platform::RunEvent::Kind::kExit, std::nullopt}));
  EXPECT_FALSE(fs::exists(user / "a.bin.velumora-part"));
  EXPECT_FALSE(fs::exists(user / "sub/b.bin.velumora-part"));
  EXPECT_EQ(content(user / "done.bin"), "abc");
  EXPECT_FALSE(fs::exists(h.data_dir() / "folder-parts.json"));
}

TEST(PartFileSet, APartFileThatCannotBeDeletedAtExitStaysListed) {
  TempDir dir;
  const fs::path list_file = dir / "folder-parts.json";
  const fs::path gone = dir / "gone.velumora-part";
  const fs::path stuck = dir / "stuck.velumora-part";
  fs::create_directory(stuck);
  put(stuck / "inside");
  files::PartFileSet set(dir.path(), own_data_files());
  files::track_part_file(set, gone, PartChange::kAdd);
  files::track_part_file(set, stuck, PartChange::kAdd);
  // Equal paths are one member.
  files::track_part_file(set, dir.path().string() + "//stuck.velumora-part", PartChange::kAdd);
  EXPECT_EQ(file_text(list_file), list_of({gone, stuck}));

  files::delete_registered_part_files(set);
  EXPECT_EQ(file_text(list_file), list_of({stuck}));
  EXPECT_EQ(set.paths, std::vector<fs::path>{stuck});
}

// Folder writes whose folder-parts.json saves go through a scripted writer.
class PartListSaves : public FolderTest {
 protected:
  void SetUp() override {
    FolderTest::SetUp();
    h.state().api.part_files.writer = &writer;
  }
  void TearDown() override { h.state().api.part_files.writer = &system_data_file_writer(); }

  std::string part_of(const std::string& name) const { return (user / (name + ".velumora-part")).string(); }
  std::future<HttpResult> write_later(const std::string& name) {
    return std::async(std::launch::async, [this, name] { return write(name, 0, true, name); });
  }

  ScriptedDataFileWriter writer;
};

// The registration reaches the disk before the part file is created; the
// release follows the flushed rename, so its own write need not be flushed.
TEST_F(PartListSaves, AWriteFlushesItsRegistrationAndNotItsRelease) {
  ASSERT_EQ(write("a.bin", 0, true, "abc").status, 200);
  const auto saves = writer.saves();
  ASSERT_EQ(saves.size(), 2u);
  EXPECT_EQ(saves[0].bytes, Json::array({part_of("a.bin")}).dump());
  EXPECT_EQ(saves[0].durability, Durability::kPowerLoss);
  EXPECT_EQ(saves[1].bytes, "[]");
  EXPECT_EQ(saves[1].durability, Durability::kProcessEnd);
}

TEST_F(PartListSaves, RegistrationsThatArriveDuringAListWriteShareOneFlush) {
  constexpr int kQueued = 5;
  writer.hold_next_save();
  auto first = write_later("first.bin");
  writer.wait_until_held();
  std::vector<std::future<HttpResult>> queued;
  std::set<std::string> queued_parts;
  for (int i = 0; i < kQueued; ++i) {
    queued.push_back(write_later("n" + std::to_string(i) + ".bin"));
    queued_parts.insert(part_of("n" + std::to_string(i) + ".bin"));
  }
  {
    auto& parts = h.state().api.part_files;
    std::unique_lock lock(parts.mutex);
    parts.commits.wait_for_queued(lock, kQueued);
  }
  writer.release();
  EXPECT_EQ(first.get().status, 200);
  for (auto& reply : queued) EXPECT_EQ(reply.get().status, 200);

  std::vector<ScriptedDataFileWriter::Save> flushed;
  for (const auto& save : writer.saves()) {
    if (save.durability == Durability::kPowerLoss) flushed.push_back(save);
  }
  ASSERT_EQ(flushed.size(), 2u);
  EXPECT_EQ(flushed[0].bytes, Json::array({part_of("first.bin")}).dump());
  // The second lists every queued registration (and the first one's part,
  // unless its release came before).
  const auto listed = parse_json(flushed[1].bytes);
  ASSERT_TRUE(listed && listed->is_array());
  std::set<std::string> paths(listed->begin(), listed->end());
  paths.erase(part_of("first.bin"));
  EXPECT_EQ(paths, queued_parts);
  for (int i = 0; i < kQueued; ++i) EXPECT_EQ(content(user / ("n" + std::to_string(i) + ".bin")), "n" + std::to_string(i) + ".bin");
}

TEST_F(PartListSaves, AListThatCannotBeWrittenFailsNoWrite) {
  writer.fail_saves(ENOSPC);
  EXPECT_EQ(write("a.bin", 0, false, "ab").status, 200);
  EXPECT_EQ(write("a.bin", 2, true, "c").status, 200);
  EXPECT_EQ(content(user / "a.bin"), "abc");
  EXPECT_FALSE(fs::exists(h.data_dir() / "folder-parts.json"));
}

// A reserved path is listed, flushed, before its write registers it; it
// stays listed until both the write and the reservation have let it go.
TEST(PartFileSet, AReservedPathIsRegisteredWithoutAFlushOfItsOwn) {
  TempDir dir;
  files::PartFileSet set(dir.path(), own_data_files());
  ScriptedDataFileWriter writer;
  set.writer = &writer;
  const fs::path a = dir / "a.velumora-part";
  const fs::path b = dir / "b.velumora-part";
  files::reserve_part_files(set, {a, b});
  ASSERT_EQ(writer.saves().size(), 1u);
  EXPECT_EQ(writer.saves()[0].durability, Durability::kPowerLoss);

  // Both writes register and release their paths: nothing to write, the
  // list is as it was.
  EXPECT_TRUE(files::track_part_file(set, a, PartChange::kAdd));
  EXPECT_TRUE(files::track_part_file(set, b, PartChange::kAdd));
  EXPECT_TRUE(files::track_part_file(set, a, PartChange::kRemove));
  EXPECT_EQ(writer.saves().size(), 1u);
  // Released while b's write still holds it: b stays listed.
  files::release_part_files(set, {a, b});
  ASSERT_EQ(writer.saves().size(), 2u);
  EXPECT_EQ(writer.saves()[1].bytes, list_of({b}));
  EXPECT_EQ(writer.saves()[1].durability, Durability::kProcessEnd);
  // No longer reserved: registering a again flushes the list again.
  files::track_part_file(set, a, PartChange::kAdd);
  ASSERT_EQ(writer.saves().size(), 3u);
  EXPECT_EQ(writer.saves()[2].durability, Durability::kPowerLoss);
  EXPECT_EQ(writer.saves()[2].bytes, list_of({b, a}));
}

TEST(PartFileSet, PartPathsKeepTheTargetsExtension) {
  EXPECT_EQ(files::part_path_of("/a/b.tar.gz"), fs::path("/a/b.tar.gz.velumora-part"));
  EXPECT_EQ(files::part_path_of("/a/b"), fs::path("/a/b.velumora-part"));
}

TEST(PartFileSet, PartNamesOfLongNamesAreCutAtAWholeCharacterAndNamedByTheirDigest) {
  const std::string kept(207, 'x');
  const std::string hex32 = hex_lower(sha256(std::string(242, 'a'))).substr(0, 32);
  const std::string upper32 = "0123456789ABCDEF0123456789ABCDEF";
  const std::string stem = std::string(208, 'a') + "~" + hex32;  // 242 'a's' own part stem
  struct Case {
    std::string name;
    std::string part_name;
  };
  const Case cases[] = {
      {std::string(241, 'a'), std::string(241, 'a') + ".velumora-part"},
      // 208 bytes kept, "~", the first 16 bytes of SHA-256 of the name.
      {std::string(242, 'a'), std::string(208, 'a') + "~" + hex_lower(sha256(std::string(242, 'a'))).substr(0, 32) +
                                  ".velumora-part"},
      // A two-byte letter across the cut is left out whole.
      {kept + "\xC3\xA9" + std::string(40, 'y'),
       kept + "~" + hex_lower(sha256(kept + "\xC3\xA9" + std::string(40, 'y'))).substr(0, 32) + ".velumora-part"},
      // A short name ending as a shortened stem does is shortened too, so
      // it never takes the part name of the long name it resembles.
      {stem, std::string(208, 'a') + "~" + hex_lower(sha256(stem)).substr(0, 32) + ".velumora-part"},
      {"b~" + hex32, "b~" + hex32 + "~" + hex_lower(sha256("b~" + hex32)).substr(0, 32) + ".velumora-part"},
      // Not that form: upper-case digits, one digit short, no "~".
      {"b~" + upper32, "b~" + upper32 + ".velumora-part"},
      {"b~" + hex32.substr(1), "b~" + hex32.substr(1) + ".velumora-part"},
      {"b-" + hex32, "b-" + hex32 + ".velumora-part"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    const fs::path part = files::part_path_of(fs::path("/a") / c.name);
    EXPECT_EQ(part, fs::path("/a") / c.part_name);
    EXPECT_LE(part.filename().native().size(), 255u);
  }
}

}  // namespace
}  // namespace velumora::test
