/*
 * Tests finding font files. has_font_extension accepts .ttf, .ttc, .otf and .otc only when the
 * extension is all lower or all upper case. font_files_in walks folders, following links, reaches
 * each file once and keeps only regular files with such an extension. fallback_font_folders gives
 * the system font folders plus two under a usable home.
 */
#include "fonts/font_files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "fonts/font_folders.h"
#include "support/temp_dir.h"

namespace velumora::fonts {
namespace {

namespace fs = std::filesystem;

TEST(HasFontExtension, AcceptsAllLowerOrAllUpperOnly) {
  struct Case {
    std::string name;
    bool font;
  };
  // A bare extension, with or without its dot, is not a font, and only the last extension counts:
  // a.ttf.otf passes, a.ttf.bak does not.
  const Case cases[] = {
      {"a.ttf", true}, {"a.ttc", true},  {"a.otf", true},     {"a.otc", true},   {"a.TTF", true},
      {"a.OTC", true}, {"a.TtF", false}, {"a.tTF", false},    {"a.woff", false}, {"a.ttf.bak", false},
      {"ttf", false},  {".ttf", false},  {"a.ttf.otf", true}, {"a.", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(has_font_extension(c.name), c.font);
  }
}

// root/
//   A.OTF  b.ttf  c.TtF  d.otc  e.TTC  f.woff  broken.ttf -> missing
//   fifo.ttf (a named pipe)  link.ttf -> b.ttf
//   dir.ttf/i.ttf  loop -> root  sub/h.otf  sublink -> sub
TEST(FontFilesIn, WalksLinksOnceAndKeepsFontFiles) {
  test::TempDir tmp;
  const fs::path root = tmp / "root";
  fs::create_directories(root / "sub");
  fs::create_directories(root / "dir.ttf");
  for (const char* name : {"A.OTF", "b.ttf", "c.TtF", "d.otc", "e.TTC", "f.woff", "dir.ttf/i.ttf", "sub/h.otf"}) {
    std::ofstream(root / name) << "x";
  }
  fs::create_symlink(root / "missing", root / "broken.ttf");
  fs::create_symlink("b.ttf", root / "link.ttf");
  fs::create_directory_symlink(root, root / "loop");
  fs::create_directory_symlink("sub", root / "sublink");
  ASSERT_EQ(::mkfifo((root / "fifo.ttf").c_str(), 0600), 0);

  // A folder inside another, and a missing one, add nothing.
  const std::vector<fs::path> files = font_files_in({root, root / "sub", tmp / "missing", root / "loop"});
  // c.TtF and f.woff fail the extension test, and broken.ttf and fifo.ttf are not regular files.
  // link.ttf is b.ttf again, and dir.ttf is entered as a folder, not kept. sublink, loop and the
  // extra roots lead only to files already listed.
  const std::vector<fs::path> expected = {
      root / "A.OTF",        root / "b.ttf", root / "d.otc", root / "e.TTC", root / "dir.ttf" / "i.ttf",
      root / "sub" / "h.otf"};
  EXPECT_EQ(files, expected);
}

TEST(FallbackFontFolders, AddsTheHomeFoldersOnlyForAUsableHome) {
  const std::vector<fs::path> system = {"/usr/share/fonts", "/usr/local/share/fonts"};
  // An absent, empty or invalid UTF-8 home adds no home folders.
  EXPECT_EQ(fallback_font_folders(std::nullopt), system);
  EXPECT_EQ(fallback_font_folders(""), system);
  EXPECT_EQ(fallback_font_folders("/home/\xFF"), system);
  std::vector<fs::path> with_home = system;
  with_home.insert(with_home.end(), {"/home/u/.local/share/fonts", "/home/u/.fonts"});
  EXPECT_EQ(fallback_font_folders("/home/u"), with_home);
}

}  // namespace
}  // namespace velumora::fonts
