/*
 * Checks the start-up cleanup of the updates folder. keeps_update_file decides from a file name
 * and the running version whether the file stays, and sweep_updates_folder applies that decision
 * to a real folder. One table of names drives both tests, so each name's expected fate is stated
 * once and checked twice: as a pure decision and as a file on disk. The running version comes from
 * parsing kRunningVersion, the same constant the table is written against.
 */
#include "update/sweep.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "support/temp_dir.h"

namespace velumora::update {
namespace {

struct NameCase {
  std::string name;
  bool kept;
};

// What start-up keeps of the updates folder, against version 1.3.0.
const NameCase kNames[] = {
    {"Velumora-Setup-1.3.0.exe", false},
    {"Velumora-Setup-1.3.1.exe", true},
    {"Velumora-Setup-2.0.0.exe", true},
    {"Velumora-Setup-1.10.0.exe", true},
    {"Velumora-Setup-1.2.9.exe", false},
    {"Velumora-Setup-1.3.1.exe.part", true},
    {"Velumora-Setup-1.3.0.exe.part", false},
    {"Velumora-Setup-1.4.exe", false},  // two numbers
    {"Velumora-Setup-1.4.0.1.exe", false},
    {"Velumora-Setup-1.4.0.dmg", false},
    {"Velumora-Setup-1.4.0", false},
    {"Velumora-Setup-.exe", false},
    {"Velumora-Setup-.exe.part", false},
    {"Velumora-Setup-", false},
    {"Velumora-Setup", false},
    {"velumora-setup-1.4.0.exe", false},
    {"notes.txt", false},
    {"Velumora-Setup-\xff.exe", false},  // invalid UTF-8: read as U+FFFD, deleted by its own bytes
};

TEST(KeepsUpdateFile, Names) {
  const auto current = parse_version(kRunningVersion);
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keeps_update_file(c.name, current), c.kept);
  }
  // Without a current version every installer name stays; other names go.
  EXPECT_TRUE(keeps_update_file("Velumora-Setup-0.0.1.exe", std::nullopt));
  EXPECT_FALSE(keeps_update_file("notes.txt", std::nullopt));
}

TEST(SweepUpdatesFolder, DeletesWhatIsNotKept) {
  test::TempDir dir;
  const auto folder = dir / "updates";
  // The name is that of an older installer, so a file with this name would be deleted; as a
  // directory it must survive the sweep.
  std::filesystem::create_directories(folder / "Velumora-Setup-1.0.0.exe");  // a folder: never removed
  for (const NameCase& c : kNames) std::ofstream(folder / c.name) << "x";
  sweep_updates_folder(folder);
  for (const NameCase& c : kNames) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(std::filesystem::exists(folder / c.name), c.kept);
  }
  EXPECT_TRUE(std::filesystem::is_directory(folder / "Velumora-Setup-1.0.0.exe"));
}

// Sweeping a folder that does not exist must neither fail nor create the folder.
TEST(SweepUpdatesFolder, MissingFolderIsLeftAlone) {
  test::TempDir dir;
  sweep_updates_folder(dir / "updates");
  EXPECT_FALSE(std::filesystem::exists(dir / "updates"));
}

}  // namespace
}  // namespace velumora::update
