// Runs the built generator on small folders: its output must not depend on
// anything but the folder, and bad input must fail loudly.
#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "base/files.h"
#include "support/temp_dir.h"

namespace velumora::web {
namespace {

namespace fs = std::filesystem;

// Single quotes make the shell pass each path as one argument, even when it contains spaces.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Runs the generator through the shell with stderr discarded and returns std::system's status; the
// tests treat nonzero as failure.
int run_generator(const fs::path& dist, const fs::path& output) {
  const std::string command =
      quoted(VELUMORA_TEST_ASSET_GEN) + " " + quoted(dist) + " " + quoted(output) + " 2>/dev/null";
  return std::system(command.c_str());
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(AssetGen, OutputDependsOnlyOnTheFolder) {
  velumora::test::TempDir dir;
  write_bytes(dir / "dist/index.html", "<!doctype html>");
  write_bytes(dir / "dist/assets/app-1.js", "export {};\n");
  write_bytes(dir / "dist/library/typo/Tết.svg", "<svg/>");
  write_bytes(dir / "dist/a\"b\\c.txt", "odd name");
  write_bytes(dir / "dist/empty", "");
  // Two runs write into different folders; equal outputs show that nothing else, such as the
  // output path, leaks into them.
  ASSERT_EQ(run_generator(dir / "dist", dir / "one/asset_data.cpp"), 0);
  ASSERT_EQ(run_generator(dir / "dist", dir / "two/asset_data.cpp"), 0);
  const std::string index = *read_file(dir / "one/asset_data.cpp");
  EXPECT_EQ(index, *read_file(dir / "two/asset_data.cpp"));
  EXPECT_EQ(*read_file(dir / "one/asset_data.bin"), *read_file(dir / "two/asset_data.bin"));
  // The .cpp pulls in the sibling .bin through an .incbin directive, which appears with escaped
  // quotes.
  EXPECT_NE(index.find(".incbin \\\"asset_data.bin\\\""), std::string::npos);
  // Keys are written as literals that survive any byte.
  EXPECT_NE(index.find("\"/a\\042b\\134c.txt\""), std::string::npos);
  // The non-ASCII bytes of the name appear as three-digit octal escapes.
  EXPECT_NE(index.find("\"/library/typo/T\\341\\272\\277t.svg\""), std::string::npos);
}

TEST(AssetGen, FailsOnUnreadableInput) {
  velumora::test::TempDir dir;
  // Three bad inputs are tried in turn: a missing folder, a plain file in place of a folder, and a
  // folder holding a dangling link.
  EXPECT_NE(run_generator(dir / "missing", dir / "out/asset_data.cpp"), 0);
  write_bytes(dir / "file", "x");
  EXPECT_NE(run_generator(dir / "file", dir / "out/asset_data.cpp"), 0);
  write_bytes(dir / "dist/index.html", "<!doctype html>");
  fs::create_symlink(dir / "nowhere", dir / "dist/broken.js");
  EXPECT_NE(run_generator(dir / "dist", dir / "out/asset_data.cpp"), 0);
  // All three runs used the same output path, so this check shows that none of the failures left a
  // file behind.
  EXPECT_FALSE(fs::exists(dir / "out/asset_data.cpp"));
}

TEST(AssetGen, RefusesAPageWhoseHeadersWouldNotFitTheServer) {
  velumora::test::TempDir dir;
  std::string page = "<!doctype html>";
  // 1300 inline scripts make a page too large for the server's headers, and the generator must
  // refuse it.
  for (int i = 0; i < 1300; ++i) page += "<script>" + std::to_string(i) + "</script>";
  write_bytes(dir / "dist/big.html", page);
  EXPECT_NE(run_generator(dir / "dist", dir / "out/asset_data.cpp"), 0);
  // The same scripts in a file that is no page carry no policy.
  fs::rename(dir / "dist/big.html", dir / "dist/big.txt");
  EXPECT_EQ(run_generator(dir / "dist", dir / "out/asset_data.cpp"), 0);
}

TEST(AssetGen, FollowsFolderLinksAndFailsOnALoopOrAnUnreadableFile) {
  velumora::test::TempDir dir;
  write_bytes(dir / "elsewhere/pic.svg", "<svg/>");
  write_bytes(dir / "dist/index.html", "<!doctype html>");
  fs::create_directory_symlink(dir / "elsewhere", dir / "dist/linked");
  ASSERT_EQ(run_generator(dir / "dist", dir / "out/asset_data.cpp"), 0);
  // Files reached through a folder link are keyed by the linked path, not by the target's path.
  EXPECT_NE(read_file(dir / "out/asset_data.cpp")->find("\"/linked/pic.svg\""), std::string::npos);

  // A link back to dist makes the walk cyclic. It is removed afterwards so that the
  // unreadable-file case is not also a loop.
  fs::create_directory_symlink(dir / "dist", dir / "dist/linked/back");
  EXPECT_NE(run_generator(dir / "dist", dir / "loop/asset_data.cpp"), 0);
  fs::remove(dir / "dist/linked/back");

  if (::geteuid() != 0) {  // root reads every file
    write_bytes(dir / "dist/secret.txt", "x");
    // With every permission removed, opening the file fails, so the run must fail rather than skip
    // the file.
    fs::permissions(dir / "dist/secret.txt", fs::perms::none);
    EXPECT_NE(run_generator(dir / "dist", dir / "unreadable/asset_data.cpp"), 0);
  }
}

TEST(AssetGen, EveryStreamHasTheSameWindowTheEmptyFilesToo) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // Empty, one-byte and longer input; each must carry the same window header.
  const Case cases[] = {{"empty", ""}, {"one byte", "x"}, {"text", std::string(5000, 'a') + "b"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    velumora::test::TempDir dir;
    write_bytes(dir / "dist/file", c.bytes);
    ASSERT_EQ(run_generator(dir / "dist", dir / "out/asset_data.cpp"), 0);
    // With a single file in dist, the test reads the whole .bin as that one file's stream.
    const std::string stream = *read_file(dir / "out/asset_data.bin");
    ASSERT_FALSE(stream.empty());
    // RFC 7932 §9.1: WBITS 22 is the bit 1, then the three bits 5.
    EXPECT_EQ(static_cast<uint8_t>(stream[0]) & 0x0F, 0x0B);
    // Sixteen spare bytes let a slightly longer result still decode, so it shows up as a mismatch
    // below instead of a decode error.
    std::string out(c.bytes.size() + 16, '\0');
    size_t out_size = out.size();
    ASSERT_EQ(BrotliDecoderDecompress(stream.size(), reinterpret_cast<const uint8_t*>(stream.data()), &out_size,
                                      reinterpret_cast<uint8_t*>(out.data())),
              BROTLI_DECODER_RESULT_SUCCESS);
    EXPECT_EQ(out.substr(0, out_size), c.bytes);
  }
}

}  // namespace
}  // namespace velumora::web
