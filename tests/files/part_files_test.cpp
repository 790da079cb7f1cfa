// Part files outlive neither the program nor a crash: the next start deletes
// those an earlier run listed, the exit deletes those of this run.
#include <gtest/gtest.h>

#include <fstream>

#include "base/digest.h"
#include "base/files.h"
#include "base/text.h"
#include "desktop_api/folder_fixture.h"
#include "files/part_files.h"
#include "lib/run_events.h"
#include "support/harness.h"
#include "support/temp_dir.h"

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
    bool deleted;
  };
  const Case cases[] = {
      {"[]", true},
      {" [ ] ", true},
      {R"(["/nowhere/x.velumora-part"])", true},
      {"[5]", false},
      {"{}", false},
      {"[", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Harness h({.prepare = [&](const fs::path& data) { std::ofstream(data / "folder-parts.json") << c.text; }});
    files::wait_for_leftover_cleanup(h.state().api.part_files);
    // A malformed list is left as it is.
    EXPECT_EQ(fs::exists(h.data_dir() / "folder-parts.json"), !c.deleted);
  }
}

TEST(LeftoverParts, APartFileOfThisRunIsNeverTakenForALeftover) {
  TempDir dir;
  const fs::path list_file = dir / "folder-parts.json";
  const fs::path old_part = dir / "old.velumora-part";
  const fs::path live_part = dir / "live.velumora-part";
  put(old_part);
  put(live_part);
  files::PartFileSet set(dir.path());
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
  files::PartFileSet set(dir.path());
  files::track_part_file(set, gone, PartChange::kAdd);
  files::track_part_file(set, stuck, PartChange::kAdd);
  // Equal paths are one member.
  files::track_part_file(set, dir.path().string() + "//stuck.velumora-part", PartChange::kAdd);
  EXPECT_EQ(file_text(list_file), list_of({gone, stuck}));

  files::delete_registered_part_files(set);
  EXPECT_EQ(file_text(list_file), list_of({stuck}));
  EXPECT_EQ(set.paths, std::vector<fs::path>{stuck});
}

TEST(PartFileSet, PartPathsKeepTheTargetsExtension) {
  EXPECT_EQ(files::part_path_of("/a/b.tar.gz"), fs::path("/a/b.tar.gz.velumora-part"));
  EXPECT_EQ(files::part_path_of("/a/b"), fs::path("/a/b.velumora-part"));
}

TEST(PartFileSet, PartNamesOfLongNamesAreCutAtAWholeCharacterAndNamedByTheirDigest) {
  const std::string kept(207, 'x');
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
