// The part-file writer: links planted at the part path, two writes of one
// target, part files that cannot be deleted. Through the real server where
// a route reaches it, directly where only its contract can show it.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "desktop_api/folder_fixture.h"
#include "files/part_files.h"
#include "files/part_writer.h"
#include "support/eventually.h"

namespace velumora::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PartWriter : public FolderTest {
 protected:
  std::string part_list() { return content(h.data_dir() / "folder-parts.json"); }

  // A chunk whose body arrives only in part: the request holds the target's
  // lock, reading, until the rest is sent. Returns once the part file (made
  // under the lock) is there.
  std::unique_ptr<RawConnection> start_chunk(const std::string& folder, const std::string& rel, uint64_t off,
                                             const std::string& first_bytes, size_t declared) {
    auto raw = std::make_unique<RawConnection>(h.port());
    raw->send("POST /__desktop/folders/write?id=" + folder + "&rel=" + rel + "&off=" + std::to_string(off) +
              "&last=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h.port()) + "\r\nCookie: " +
              h.session_cookie() + "\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n" + first_bytes);
    return raw;
  }

  static bool wait_for_size(const fs::path& path, uint64_t size) {
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < give_up) {
      std::error_code ec;
      if (fs::file_size(path, ec) == size && !ec) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
};

TEST_F(PartWriter, AFirstChunkReplacesALinkAtThePartPathAndNeverWritesThroughIt) {
  put_file(h.data_dir() / "victim", "keep me");
  fs::create_symlink(h.data_dir() / "victim", user / "a.bin.velumora-part");
  EXPECT_EQ(write("a.bin", 0, false, "abc").body, R"({"ok":true,"size":3})");
  EXPECT_EQ(content(h.data_dir() / "victim"), "keep me");
  EXPECT_FALSE(fs::is_symlink(user / "a.bin.velumora-part"));
  EXPECT_EQ(content(user / "a.bin.velumora-part"), "abc");
  EXPECT_EQ(write("a.bin", 3, true, "def").body, R"({"ok":true,"size":6})");
  EXPECT_EQ(content(user / "a.bin"), "abcdef");
  EXPECT_EQ(content(h.data_dir() / "victim"), "keep me");
}

TEST_F(PartWriter, AContinuingChunkThatFindsAnotherFileAtThePartPathAnswersOffsetAndDeletesNothing) {
  put_file(h.data_dir() / "victim", "abc");  // as long as the part file: only its identity tells
  struct Case {
    std::string name;
    std::function<void(const fs::path& part)> plant;
  };
  const Case cases[] = {
      {"a link", [&](const fs::path& part) { fs::create_symlink(h.data_dir() / "victim", part); }},
      {"another file", [&](const fs::path& part) { put_file(part, "abc"); }},
      {"a hard link", [&](const fs::path& part) { fs::create_hard_link(h.data_dir() / "victim", part); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string rel = "t-" + std::to_string(&c - cases) + ".bin";
    const fs::path part = user / (rel + ".velumora-part");
    ASSERT_EQ(write(rel, 0, false, "abc").status, 200);
    // Moved aside, not deleted, so the new file cannot reuse its inode.
    fs::rename(part, user / (rel + ".ours"));
    c.plant(part);
    const auto result = write(rel, 3, true, "def");
    EXPECT_EQ(result.status, 409);
    EXPECT_EQ(result.body, R"({"error":"offset"})");
    EXPECT_TRUE(fs::exists(fs::symlink_status(part)));
    EXPECT_FALSE(fs::exists(user / rel));
    EXPECT_EQ(content(h.data_dir() / "victim"), "abc");
  }
}

TEST_F(PartWriter, APartFileOfAnEarlierRunIsNotContinued) {
  put_file(user / "a.bin.velumora-part", "abc");
  const auto result = write("a.bin", 3, true, "def");
  EXPECT_EQ(result.status, 409);
  EXPECT_EQ(content(user / "a.bin.velumora-part"), "abc");
}

TEST_F(PartWriter, TwoUploadsToOneTargetNeverMix) {
  // The same folder registered a second time through a link: two spellings
  // of one target share its lock.
  fs::create_directory_symlink(user.path(), h.data_dir() / "user-link");
  const std::string other_id = pick(h.data_dir() / "user-link");
  ASSERT_NE(other_id, id);

  auto first = start_chunk(id, "book.pdf", 0, "AAAA", 8);
  ASSERT_TRUE(wait_for_size(user / "book.pdf.velumora-part", 4));
  for (const std::string& folder : {id, other_id}) {
    SCOPED_TRACE(folder);
    for (uint64_t off : {0, 4}) {
      const auto second = h.request(
          HttpRequest{"POST", "/__desktop/folders/write?id=" + folder + "&rel=book.pdf&off=" + std::to_string(off) +
                                  "&last=1",
                      {}, "BBBB"});
      EXPECT_EQ(second.status, 409);
      EXPECT_EQ(second.body, R"({"error":"offset"})");
    }
  }
  first->send("AAAA");
  const std::string response = first->read_response();
  EXPECT_TRUE(response.ends_with(R"({"ok":true,"size":8})")) << response;
  EXPECT_EQ(content(user / "book.pdf"), "AAAAAAAA");
  EXPECT_EQ(part_list(), "[]");
}

TEST_F(PartWriter, AWholeFileWriteWaitsForAnUploadOfTheSameTarget) {
  auto upload = start_chunk(id, "book.pdf", 0, "AAAA", 8);
  ASSERT_TRUE(wait_for_size(user / "book.pdf.velumora-part", 4));
  const fs::path source = h.data_dir() / "source";
  put_file(source, "saved whole");
  auto copy = std::async(std::launch::async, [&] {
    return files::copy_through_part(h.state().api.part_files, source, user / "book.pdf");
  });
  EXPECT_EQ(copy.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(content(user / "book.pdf.velumora-part"), "AAAA");

  upload->send("AAAA");
  EXPECT_TRUE(upload->read_response().ends_with(R"({"ok":true,"size":8})"));
  const auto copied = copy.get();
  ASSERT_TRUE(copied);
  EXPECT_EQ(*copied, 11u);
  EXPECT_EQ(content(user / "book.pdf"), "saved whole");  // after the upload, whole
  // A release made while the other write's list save runs is written by
  // that save, after its caller was answered.
  EXPECT_TRUE(eventually([&] { return part_list() == "[]"; })) << part_list();
}

TEST_F(PartWriter, APartFileIsListedBeforeItIsCreatedAndWhileItIsWritten) {
  const fs::path part = user / "a.bin.velumora-part";
  std::string listed_while_writing;
  bool existed_before = true;
  auto written = files::write_whole_part(h.state().api.part_files, user / "a.bin", [&](int fd) -> Result<uint64_t, files::FileError> {
    listed_while_writing = part_list();
    existed_before = false;
    if (::write(fd, "xyz", 3) != 3) return files::FileError::kIo;
    return uint64_t{3};
  });
  ASSERT_TRUE(written);
  EXPECT_FALSE(existed_before);
  EXPECT_EQ(listed_while_writing, Json::array({part.string()}).dump());
  EXPECT_EQ(content(user / "a.bin"), "xyz");
  EXPECT_EQ(part_list(), "[]");
}

// A folder in which files can be created but not deleted (the append-only
// attribute), so that the deletion of a discarded part file fails.
class UndeletablePartFile : public PartWriter {
 protected:
  void SetUp() override {
    PartWriter::SetUp();
    folder = user / "keep";
    fs::create_directory(folder);
    dir_fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    int flags = 0;
    if (dir_fd < 0 || ::ioctl(dir_fd, FS_IOC_GETFLAGS, &flags) != 0) GTEST_SKIP() << "no file attributes here";
    flags |= FS_APPEND_FL;
    if (::ioctl(dir_fd, FS_IOC_SETFLAGS, &flags) != 0) GTEST_SKIP() << "cannot make a folder append-only here";
    append_only = true;
  }
  void TearDown() override {
    if (append_only) {
      int flags = 0;
      ::ioctl(dir_fd, FS_IOC_GETFLAGS, &flags);
      flags &= ~FS_APPEND_FL;
      ::ioctl(dir_fd, FS_IOC_SETFLAGS, &flags);
    }
    if (dir_fd >= 0) ::close(dir_fd);
  }

  fs::path folder;
  int dir_fd = -1;
  bool append_only = false;
};

TEST_F(UndeletablePartFile, ADiscardedPartFileWhoseDeletionFailsStaysListed) {
  const fs::path part = folder / "a.bin.velumora-part";
  ASSERT_EQ(write("keep%2Fa.bin", 0, false, "abc").status, 200);
  // A body shorter than declared discards the part file.
  auto raw = start_chunk(id, "keep%2Fa.bin", 3, "de", 10);
  ::shutdown(raw->fd(), SHUT_WR);
  const std::string response = raw->read_response();
  EXPECT_TRUE(response.starts_with("HTTP/1.1 500")) << response;
  EXPECT_TRUE(fs::exists(part));
  EXPECT_EQ(part_list(), Json::array({part.string()}).dump());
}

}  // namespace
}  // namespace velumora::test
