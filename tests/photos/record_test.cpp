/*
 * Checks the photo record helpers one function at a time, mostly through case tables: which ids
 * are well formed, ids computed from file contents, modification times in milliseconds, extension
 * parsing and where a stored copy goes. Each table loop opens a SCOPED_TRACE on its input, so a
 * failing row names itself. The id tests write real files, including a named pipe, into a
 * temporary folder, so their errors are the operating system's errno values and not values from a
 * fake.
 */
#include "photos/record.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>

#include "support/temp_dir.h"

namespace velumora::photos {
namespace {

TEST(PhotoId, AcceptsOnlyLowerCaseHexOfTheRightLength) {
  struct Case {
    std::string text;
    bool valid;
  };
  // Each wrong row breaks one rule: upper-case hex, one digit short, one digit too many, an
  // upper-case or different prefix letter, a non-hex last character, or an empty text.
  const Case cases[] = {
      {"p_0123456789abcdef01234567", true},
      {"p_0123456789ABCDEF01234567", false},
      {"p_0123456789abcdef0123456", false},
      {"p_0123456789abcdef012345678", false},
      {"P_0123456789abcdef01234567", false},
      {"q_0123456789abcdef01234567", false},
      {"p_0123456789abcdef0123456g", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(is_photo_id(c.text), c.valid);
  }
}

TEST(PhotoId, IsTheFirstTwelveBytesOfTheContentsSha256) {
  test::TempDir dir;
  // The same three bytes under two names must give the same id, because the id depends on the
  // contents alone and never on the file name.
  std::ofstream(dir / "abc") << "abc";
  std::ofstream(dir / "abc copy") << "abc";
  std::ofstream(dir / "empty");
  // SHA-256("abc") = ba7816bf8f01cfea414140de5dae2223...; of "" e3b0c44298fc1c149afbf4c8...
  EXPECT_EQ(*photo_id_of_file(dir / "abc"), "p_ba7816bf8f01cfea414140de");
  EXPECT_EQ(*photo_id_of_file(dir / "abc copy"), "p_ba7816bf8f01cfea414140de");
  EXPECT_EQ(*photo_id_of_file(dir / "empty"), "p_e3b0c44298fc1c149afbf4c8");
  auto missing = photo_id_of_file(dir / "missing");
  // A failure carries the errno value: ENOENT for a missing file and EISDIR for a folder.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), ENOENT);
  auto folder = photo_id_of_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), EISDIR);
  // A pipe in a photo's place is refused, not waited on.
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  auto pipe = photo_id_of_file(dir / "pipe.jpg");
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error(), EINVAL);
}

TEST(PhotoId, StreamsFilesLargerThanOneBuffer) {
  test::TempDir dir;
  // 2.5 buffers of one repeated byte; the same bytes hashed in one piece
  // must give the same id.
  const std::string bytes(kHashBufferBytes * 5 / 2, 'x');
  std::ofstream(dir / "big", std::ios::binary) << bytes;
  std::ofstream(dir / "big2", std::ios::binary) << bytes;
  // "other" differs only in one byte after the last partial buffer, so the ids can differ only if
  // that final short read is hashed too.
  std::ofstream(dir / "other", std::ios::binary) << bytes << 'y';
  EXPECT_EQ(*photo_id_of_file(dir / "big"), *photo_id_of_file(dir / "big2"));
  EXPECT_NE(*photo_id_of_file(dir / "big"), *photo_id_of_file(dir / "other"));
}

TEST(MtimeMillis, TruncatesAndRefusesWhatItCannotRepresent) {
  struct Case {
    int64_t seconds;
    int64_t nanoseconds;
    int64_t millis;
  };
  // Milliseconds are truncated: 1 s and 999,900,000 ns give 1999, not 2000. Negative parts and
  // nanoseconds of a whole second or more give 0. INT64_MAX / 1000 is 9,223,372,036,854,775 s, and
  // with 807 ms it reaches exactly INT64_MAX; 808 ms would overflow, so it gives 0.
  const Case cases[] = {
      {1, 999'900'000, 1999},
      {0, 0, 0},
      {1'700'000'000, 123'456'789, 1'700'000'000'123},
      {-1, 0, 0},
      {5, -1, 0},
      {5, 1'000'000'000, 0},
      {INT64_MAX / 1000, 807'000'000, INT64_MAX},
      {INT64_MAX / 1000, 808'000'000, 0},
      {INT64_MAX / 1000 + 1, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.seconds) + "s " + std::to_string(c.nanoseconds) + "ns");
    EXPECT_EQ(mtime_millis(c.seconds, c.nanoseconds), c.millis);
  }
}

TEST(PhotoExtension, ComparesWithoutAsciiCaseAndGivesTheCanonicalForm) {
  struct Case {
    std::string path;
    std::optional<std::string> extension;  // of the path
    std::optional<std::string> canonical;
  };
  // path_extension returns the raw text after the last dot of the file name.
  // photo_extension_of_path lower-cases it and refuses gif, tiff and an empty extension. A name
  // that is only a leading dot has none, but "..jpg" does. A dot in a folder name or a non-ASCII
  // byte gives none.
  const Case cases[] = {
      {"/a/IMG_1.JPG", "JPG", "jpg"},
      {"/a/b.Webp", "Webp", "webp"},
      {"/a/b.png", "png", "png"},
      {"/a/x.tar.JPEG", "JPEG", "jpeg"},
      {"/a/x.gif", "gif", std::nullopt},
      {"/a/x.tiff", "tiff", std::nullopt},
      {"/a/.jpg", std::nullopt, std::nullopt},
      {"/a/..jpg", "jpg", "jpg"},
      {"/a/..", std::nullopt, std::nullopt},
      {"/a/noext", std::nullopt, std::nullopt},
      {"/a/x.", "", std::nullopt},
      {"/a.jpg/x", std::nullopt, std::nullopt},
      {"/a/x.jpg/", "jpg", "jpg"},
      {"/a/x.j\xFFg", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto extension = path_extension(c.path);
    EXPECT_EQ(extension ? std::optional<std::string>(*extension) : std::nullopt, c.extension);
    const auto canonical = photo_extension_of_path(c.path);
    EXPECT_EQ(canonical ? std::optional<std::string>(*canonical) : std::nullopt, c.canonical);
  }
  // photo_extension takes a bare extension, not a path.
  EXPECT_FALSE(photo_extension(""));
  EXPECT_EQ(*photo_extension("JpEg"), "jpeg");
}

TEST(StoredCopyPath, LiesInTheSubfolderOfTheIdsFirstTwoDigits) {
  // The sub-folder is the two hex digits after "p_", here "0a", and the file name is the whole id
  // with the canonical extension.
  EXPECT_EQ(stored_copy_path("/lib", "p_0a23456789abcdef01234567", "png"),
            std::filesystem::path("/lib/0a/p_0a23456789abcdef01234567.png"));
}

}  // namespace
}  // namespace velumora::photos
