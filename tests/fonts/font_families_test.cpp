/*
 * Tests reading family names from font files. FontReader gives, for each face of a file or
 * collection, that face's family names in priority order. family_names_in walks font folders and
 * returns the first family of each face found, merged and sorted. Inputs are DejaVu fonts whose
 * name table the sfnt fixture rewrites, so each case controls exactly which name records exist.
 */
#include "fonts/font_families.h"

#include <gtest/gtest.h>

#include "fonts/font_reader.h"
#include "sfnt_fixture.h"
#include "support/temp_dir.h"

namespace velumora::fonts {
namespace {

namespace fs = std::filesystem;
using test::kDejaVuFolder;
using test::read_bytes;
using test::write_bytes;

// DejaVu Sans with only a family name (ID 1) of `name`.
std::string font_named(std::string_view name) {
  return test::with_name_table(read_bytes(kDejaVuFolder / "DejaVuSans.ttf"),
                               {{kWindowsPlatform, 1, 0x409, kFamilyNameId, test::utf16be_of_ascii(name)}});
}

TEST(FontReader, ReadsEachFaceOfACollectionInOrder) {
  test::TempDir tmp;
  write_bytes(tmp / "pair.ttc", test::make_collection({font_named("Face One"), font_named("Face Two")}));
  // Mac Roman typographic name first although the Windows family name
  // comes first in the table.
  write_bytes(tmp / "named.ttf",
              test::with_name_table(read_bytes(kDejaVuFolder / "DejaVuSans.ttf"),
                                    {{kWindowsPlatform, 1, 0x409, kFamilyNameId, test::utf16be_of_ascii("Plain")},
                                     {kMacintoshPlatform, 0, 0, kTypographicFamilyNameId, "Caf\x8E Typo"}}));
  FontReader reader;
  using Faces = std::vector<std::vector<std::string>>;
  EXPECT_EQ(reader.family_names_of_faces(tmp / "pair.ttc"), (Faces{{"Face One"}, {"Face Two"}}));
  // The typographic name leads and the Windows family name follows it, with the Mac Roman text
  // returned as UTF-8.
  EXPECT_EQ(reader.family_names_of_faces(tmp / "named.ttf"), (Faces{{"Caf\xC3\xA9 Typo", "Plain"}}));
  // Only the first name of the stock DejaVu face is checked, leaving any further records of that
  // file out of the test.
  const Faces dejavu = reader.family_names_of_faces(kDejaVuFolder / "DejaVuSans.ttf");
  ASSERT_EQ(dejavu.size(), 1u);
  EXPECT_EQ(dejavu[0].front(), "DejaVu Sans");
}

// fonts/
//   a/DejaVuSans.ttf  a/DejaVuSerif.TTF  a/mono.TtF (skipped)  a/link.ttf -> DejaVuSans.ttf
//   a/x.ttf (text)  a/cut.ttf (truncated)  a/empty.otf  a/up -> fonts (loop)
//   b/pair.ttc  b/named.otf  b/nameless.ttf
TEST(FamilyNamesIn, ListsTheFirstFamilyOfEveryFaceFound) {
  test::TempDir tmp;
  const fs::path a = tmp / "fonts" / "a";
  const fs::path b = tmp / "fonts" / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  fs::copy_file(kDejaVuFolder / "DejaVuSans.ttf", a / "DejaVuSans.ttf");
  fs::copy_file(kDejaVuFolder / "DejaVuSerif.ttf", a / "DejaVuSerif.TTF");
  fs::copy_file(kDejaVuFolder / "DejaVuSansMono.ttf", a / "mono.TtF");
  fs::create_symlink("DejaVuSans.ttf", a / "link.ttf");
  fs::create_directory_symlink(tmp / "fonts", a / "up");
  write_bytes(a / "x.ttf", "not a font at all\n");
  write_bytes(a / "cut.ttf", read_bytes(kDejaVuFolder / "DejaVuMathTeXGyre.ttf").substr(0, 200));
  write_bytes(a / "empty.otf", "");
  write_bytes(b / "pair.ttc",
              test::make_collection({font_named("Face One"), font_named("face one"), font_named("Face Two")}));
  write_bytes(b / "named.otf",
              test::with_name_table(read_bytes(kDejaVuFolder / "DejaVuSans.ttf"),
                                    {{kMacintoshPlatform, 0, 0, kFamilyNameId, "Caf\x8E"},
                                     {kWindowsPlatform, 1, 0x409, kFamilyNameId, test::utf16be_of_ascii(".Hid")}}));
  write_bytes(b / "nameless.ttf",
              test::with_name_table(read_bytes(kDejaVuFolder / "DejaVuSans.ttf"),
                                    {{kWindowsPlatform, 1, 0x409, 4, test::utf16be_of_ascii("Full Only")}}));

  // Expected: one entry per family, sorted. DejaVu Sans counts once although the file, link.ttf
  // and the looping up link all reach it. mono.TtF adds nothing because of its mixed-case
  // extension, and the text, truncated and empty files add nothing. The collection's "face one"
  // merges with "Face One". named.otf contributes only its converted Mac name, and nameless.ttf,
  // having only a full name (ID 4), contributes nothing.
  const std::vector<std::string> expected = {"Caf\xC3\xA9", "DejaVu Sans", "DejaVu Serif", "Face One", "Face Two"};
  EXPECT_EQ(family_names_in({tmp / "fonts"}), expected);
  // Listing b before its own parent changes nothing, so files reached twice are not counted twice.
  EXPECT_EQ(family_names_in({b, tmp / "fonts"}), expected);
  // A missing folder yields an empty list.
  EXPECT_EQ(family_names_in({tmp / "missing"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace velumora::fonts
