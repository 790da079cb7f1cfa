// Whole-file copies through the part-file writer: the bytes, permission
// bits and times of the source, whichever way the system copies them, and
// nothing left behind when the disk fills up.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/files.h"
#include "base/unique_fd.h"
#include "files/folders.h"
#include "files/part_writer.h"
#include "support/fake_part_copier.h"
#include "support/temp_dir.h"
#include "support/own_data_files.h"

namespace velumora::test {
namespace {

namespace fs = std::filesystem;

// Byte i is (i * 131 + i / 4096) mod 256, so the value changes with position and shifts once per
// 4096-byte block; for example i = 2 gives 262 & 0xFF = 6, while i = 4098 gives 1 + 536838 mod 256
// = 7.
std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
  return bytes;
}

// Members are built in declaration order, so the TempDir exists before the PartFileSet rooted in
// it, which keeps its list as folder-parts.json there.
class PartCopy : public ::testing::Test {
 protected:
  // Each call rewrites the same source.jpg. The access time is set 100 seconds earlier, and the
  // modification time gets 123456789 nanoseconds, so a copy that drops sub-second times or copies
  // the wrong one fails the checks.
  fs::path make_source(const std::string& bytes, mode_t mode, int64_t mtime_seconds) {
    const fs::path source = dir / "source.jpg";
    std::ofstream(source, std::ios::binary) << bytes;
    EXPECT_EQ(::chmod(source.c_str(), mode), 0);
    const struct timespec times[2] = {{mtime_seconds - 100, 5}, {mtime_seconds, 123456789}};
    EXPECT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
    return source;
  }

  TempDir dir;
  files::PartFileSet parts{dir.path(), own_data_files()};
};

TEST_F(PartCopy, KeepsBytesModeAndTimes) {
  // Empty, one byte, one past 64 KiB, and just over 3 MiB. The target's folders "lib/ab" do not
  // exist, so the copy has to make them.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65537}, size_t{3} * 1024 * 1024 + 7}) {
    SCOPED_TRACE(size);
    const std::string bytes = pattern(size);
    const fs::path source = make_source(bytes, 0640, 1500000000);
    const fs::path target = dir / "lib" / "ab" / "copy.jpg";
    auto copied = files::copy_through_part(parts, source, target);
    ASSERT_TRUE(copied);
    EXPECT_EQ(*copied, size);
    EXPECT_EQ(*read_file(target), bytes);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask keeps permission and special bits and drops the file-type bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
    EXPECT_FALSE(fs::exists(target.string() + ".velumora-part"));
    EXPECT_TRUE(parts.paths.empty());
  }
}

TEST_F(PartCopy, PseudoFilesThatReportNoDataAreReadInstead) {
  // sysfs files report a size but copy_file_range finds them empty (or
  // refuses them); the copier reads them.
  const fs::path source = "/sys/kernel/mm/transparent_hugepage/enabled";
  auto expected = read_file(source);
  if (!expected || expected->empty()) GTEST_SKIP() << "no readable sysfs file here";
  UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd out(::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(in.valid() && out.valid());
  // Goes to the system copier directly, with no part file or target in between.
  auto copied = files::system_part_copier().copy(in.get(), out.get());
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, expected->size());
  EXPECT_EQ(*read_file(dir / "out"), *expected);
}

TEST_F(PartCopy, AFullDiskLeavesNeitherPartFileNorTarget) {
  FailingPartCopier copier;
  // The copy is made to fail, and the test expects that failure to be reported as a full disk.
  copier.fail_copies_after(0);
  parts.copier = &copier;
  const fs::path source = make_source(pattern(10000), 0644, 1500000000);
  const fs::path target = dir / "copy.jpg";
  // An existing target must come through the failed copy untouched.
  std::ofstream(target, std::ios::binary) << "older copy";
  auto copied = files::copy_through_part(parts, source, target);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), files::FileError::kDiskFull);
  EXPECT_EQ(*read_file(target), "older copy");
  EXPECT_FALSE(fs::exists(target.string() + ".velumora-part"));
  EXPECT_TRUE(parts.paths.empty());
  EXPECT_EQ(*read_file(dir / "folder-parts.json"), "[]");
}

TEST_F(PartCopy, ASourceThatIsNoRegularFileIsRefused) {
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.jpg");
  // A pipe, a folder and a missing path each give an I/O error and no target.
  for (const char* name : {"pipe.jpg", "folder.jpg", "missing.jpg"}) {
    SCOPED_TRACE(name);
    auto copied = files::copy_through_part(parts, dir / name, dir / "copy.jpg");
    ASSERT_FALSE(copied);
    EXPECT_EQ(copied.error(), files::FileError::kIo);
    EXPECT_FALSE(fs::exists(dir / "copy.jpg"));
  }
}

}  // namespace
}  // namespace velumora::test
