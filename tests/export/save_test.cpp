// Saving a finished export into a registered user folder, through the real
// server: by rename on the same file system, by copy through a registered
// part file across file systems.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <future>

#include "base/files.h"
#include "desktop_api/folder_fixture.h"
#include "export/export_client.h"
#include "support/eventually.h"

namespace velumora::test {
namespace {

// Adds a job client and two helpers to the folder fixture; each save goes through the server's
// save op.
class Save : public FolderTest {
 protected:
  HttpResult save(const std::string& job, const std::string& folder, const std::string& rel) {
    // rel is left out of the query when empty, so tests can send a save with no rel at all.
    return client.post("save", "job=" + job + "&id=" + folder + (rel.empty() ? "" : "&rel=" + rel));
  }
  // The part files listed in folder-parts.json (none when it is absent).
  Json parts_listed() {
    auto text = read_file(h.data_dir() / "folder-parts.json");
    if (!text) return Json::array();
    // An unparseable list becomes the string malformed, which never equals an array, so the
    // comparison fails visibly.
    return parse_json(*text).value_or(Json("malformed"));
  }

  ExportClient client{h};
};

// On the same file system the save moves the temp file: it is gone afterwards, the file lands
// under albums/2026, the job is ended, and no part file was listed.
TEST_F(Save, RenamesTheFinishedFileIntoTheFolderAndEndsTheJob) {
  const std::string job = client.finished_job("%PDF-1.7 finished");
  const auto temp = client.temp_file(job);
  ASSERT_TRUE(std::filesystem::exists(temp));
  EXPECT_EQ(save(job, id, "albums/2026/book.pdf").body, kOk);
  EXPECT_EQ(content(user / "albums/2026/book.pdf"), "%PDF-1.7 finished");
  EXPECT_FALSE(std::filesystem::exists(temp));
  EXPECT_EQ(client.read(job).body, R"({"error":"gone"})");
  EXPECT_EQ(save(job, id, "again.pdf").body, R"({"error":"gone"})");
  EXPECT_EQ(client.abort(job).body, kOk);
  EXPECT_EQ(parts_listed(), Json::array());
}

// A directory at the destination is not replaced. The save fails with io and leaves the
// directory's contents and no part file. The job stays finished, so a second save onto an existing
// file replaces that file.
TEST_F(Save, ReplacesAFileButNotAFolderAndStaysSaveable) {
  put_file(user / "book.pdf", "old");
  std::filesystem::create_directory(user / "taken");
  put_file(user / "taken" / "inside", "x");
  const std::string job = client.finished_job("new");
  const auto refused = save(job, id, "taken");
  EXPECT_EQ(refused.status, 500);
  EXPECT_EQ(refused.body, R"({"error":"io"})");
  EXPECT_EQ(content(user / "taken" / "inside"), "x");
  EXPECT_FALSE(std::filesystem::exists(user / "taken.velumora-part"));
  EXPECT_EQ(client.read(job).body, "new");  // still finished, with its file
  EXPECT_EQ(save(job, id, "book.pdf").body, kOk);
  EXPECT_EQ(content(user / "book.pdf"), "new");
}

TEST_F(Save, RefusesInTheOrderOfItsChecks) {
  const std::string finished = client.finished_job("x");
  const std::string open = client.open();
  const std::filesystem::path gone_folder = h.data_dir() / "will-go";
  std::filesystem::create_directory(gone_folder);
  // gone_id refers to a folder whose directory is removed right after; the last case uses it.
  const std::string gone_id = pick(gone_folder);
  std::filesystem::remove(gone_folder);
  struct Case {
    std::string query;
    long status;
    std::string body;
  };
  // An absent or empty rel is refused as bad_path even for an unknown job, so rel is checked
  // before the job is looked up.
  const Case cases[] = {
      {"job=" + std::string(24, 'f') + "&id=" + id, 400, R"({"error":"bad_path"})"},  // no rel, unknown job
      {"job=" + finished + "&id=" + id + "&rel=", 400, R"({"error":"bad_path"})"},
      {"job=" + finished + "&rel=a.pdf", 400, R"({"error":"bad_request"})"},
      {"id=" + id + "&rel=a.pdf", 400, R"({"error":"bad_request"})"},
      {"job=" + std::string(24, 'f') + "&id=" + id + "&rel=a.pdf", 404, R"({"error":"gone"})"},
      {"job=" + open + "&id=" + id + "&rel=a.pdf", 409, R"({"error":"state"})"},
      {"job=" + finished + "&id=" + std::string(24, '0') + "&rel=a.pdf", 404, R"({"error":"not_found"})"},
      {"job=" + finished + "&id=" + id + "&rel=..%2Fa.pdf", 400, R"({"error":"bad_path"})"},
      {"job=" + finished + "&id=" + id + "&rel=a%2F%2Fb.pdf", 400, R"({"error":"bad_path"})"},
      {"job=" + finished + "&id=" + gone_id + "&rel=a.pdf", 409, R"({"error":"gone"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto result = client.post("save", c.query);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.body);
  }
  EXPECT_EQ(client.read(finished).body, "x");  // every refusal left it as it was
  EXPECT_EQ(client.post("save", "job=" + finished + "&id=" + id + "&rel=a.pdf").body, kOk);
}

// A folder on another file system than the data folder, so that the rename
// of a save fails and the copy runs.
class SaveAcrossFileSystems : public Save {
 protected:
  // Runs the base setup first, then mounts a 1 MiB tmpfs inside the user folder and registers it.
  // Without root, or when the mount fails, the test is skipped and mounted stays false.
  void SetUp() override {
    Save::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    other = user / "other-volume";
    std::filesystem::create_directory(other);
    if (::mount("tmpfs", other.c_str(), "tmpfs", 0, "size=1m") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounted = true;
    other_id = pick(other);
  }
  void TearDown() override {
    // A lazy unmount, and only when the mount succeeded, so a busy volume still detaches.
    if (mounted) ::umount2(other.c_str(), MNT_DETACH);
  }

  std::filesystem::path other;
  std::string other_id;
  bool mounted = false;
};

// A 300000-byte file crosses to the tmpfs by copy into book.pdf.velumora-part, where a symlink to
// a file in the user folder already sits.
TEST_F(SaveAcrossFileSystems, CopiesThroughAPartFileAndReplacesALinkPlantedThere) {
  const std::string content_bytes(300000, 'q');
  const std::string job = client.finished_job(content_bytes);
  ::chmod(client.temp_file(job).c_str(), 0640);
  // A stale file (or a planted link) at the part file's name is replaced, never written through.
  std::filesystem::create_symlink(user / "victim", other / "book.pdf.velumora-part");
  put_file(user / "victim", "keep me");

  EXPECT_EQ(save(job, other_id, "book.pdf").body, kOk);
  EXPECT_EQ(content(other / "book.pdf"), content_bytes);
  // The saved file has the temp file's 0640: owner read and write, group read. It is compared
  // after masking with perms::all.
  EXPECT_EQ(std::filesystem::status(other / "book.pdf").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                std::filesystem::perms::group_read);
  // The link's target is untouched and the link itself is gone. symlink_status is used so that a
  // link would count even if it dangled.
  EXPECT_EQ(content(user / "victim"), "keep me");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(other / "book.pdf.velumora-part")));
  EXPECT_FALSE(std::filesystem::exists(client.temp_file(job)));
  EXPECT_EQ(parts_listed(), Json::array());  // gone after the save
}

// Five rounds of two concurrent saves to one name on the tmpfs. Both answer ok, the result is
// wholly one file or the other, and no part file remains.
TEST_F(SaveAcrossFileSystems, TwoSavesToOneDestinationTakeTurnsAndBothFilesAreWhole) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const std::string a(200000, 'a');
    const std::string b(200000, 'b');
    const std::string job_a = client.finished_job(a);
    const std::string job_b = client.finished_job(b);
    auto saving_a = std::async(std::launch::async, [&] { return save(job_a, other_id, "book.pdf"); });
    auto saving_b = std::async(std::launch::async, [&] { return save(job_b, other_id, "book.pdf"); });
    EXPECT_EQ(saving_a.get().body, kOk);
    EXPECT_EQ(saving_b.get().body, kOk);
    const std::string saved = content(other / "book.pdf");
    // Prints only the size on failure, not 200000 bytes.
    EXPECT_TRUE(saved == a || saved == b) << saved.size();
    EXPECT_FALSE(std::filesystem::exists(other / "book.pdf.velumora-part"));
    // A release made while the other save's list save runs is written by
    // that save, after its caller was answered.
    EXPECT_TRUE(eventually([&] { return parts_listed() == Json::array(); })) << parts_listed();
    EXPECT_EQ(client.read(job_a).body, R"({"error":"gone"})");
    EXPECT_EQ(client.read(job_b).body, R"({"error":"gone"})");
  }
}

TEST_F(SaveAcrossFileSystems, AFullDiskLeavesNothingBehindAndTheJobSaveable) {
  // 2 << 20 is 2097152 bytes, twice the tmpfs size.
  const std::string job = client.finished_job(std::string(2 << 20, 'z'));  // larger than the 1 MiB volume
  const auto full = save(job, other_id, "book.pdf");
  EXPECT_EQ(full.status, 507);
  EXPECT_EQ(full.body, R"({"error":"disk_full"})");
  EXPECT_FALSE(std::filesystem::exists(other / "book.pdf"));
  EXPECT_FALSE(std::filesystem::exists(other / "book.pdf.velumora-part"));
  EXPECT_EQ(parts_listed(), Json::array());
  EXPECT_EQ(client.read(job).body.size(), size_t{2 << 20});
  // The failed save left the job finished with all its bytes, so it can still be saved into the
  // user folder.
  EXPECT_EQ(save(job, id, "book.pdf").body, kOk);  // elsewhere it fits
  EXPECT_EQ(content(user / "book.pdf").size(), size_t{2 << 20});
}

}  // namespace
}  // namespace velumora::test
