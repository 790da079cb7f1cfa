// folders/write through the real server: chunks, offsets, limits and the
// part file beside the target.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cctype>
#include <set>

#include "base/digest.h"
#include "base/text.h"
#include "files/chunked_write.h"
#include "desktop_api/folder_fixture.h"

namespace velumora::test {
namespace {

namespace fs = std::filesystem;

// Every byte but letters, digits and "." as %XX.
std::string query_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) != 0 || c == '.') {
      out += c;
    } else {
      out += '%';
      out += hex_lower(std::string_view(&c, 1));
    }
  }
  return out;
}

class ChunkedWrite : public FolderTest {
 protected:
  std::string part_list() { return content(h.data_dir() / "folder-parts.json"); }
  std::string listed(const fs::path& part) { return Json::array({part.string()}).dump(); }

  // A request written by hand: the declared length and the bytes sent may
  // differ; the client stops sending after `body`.
  std::string raw_write(const std::string& rel, const std::string& query, uint64_t declared, const std::string& body) {
    RawConnection raw(h.port());
    raw.send("POST " + target("folders/write", rel, query) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
             std::to_string(h.port()) + "\r\nCookie: " + h.session_cookie() +
             "\r\nContent-Length: " + std::to_string(declared) + "\r\n\r\n" + body);
    ::shutdown(raw.fd(), SHUT_WR);
    return raw.read_response();
  }
};

TEST_F(ChunkedWrite, ChunksCollectInThePartFileUntilTheLast) {
  const fs::path part = user / "book.tif.velumora-part";
  EXPECT_EQ(write("book.tif", 0, false, std::string(10, 'a')).body, R"({"ok":true,"size":10})");
  EXPECT_EQ(part_list(), listed(part));
  // The part file never shows in a listing.
  EXPECT_EQ(h.get(target("folders/list", "")).body, R"({"files":[]})");
  EXPECT_EQ(write("book.tif", 10, false, std::string(20, 'b')).body, R"({"ok":true,"size":30})");
  EXPECT_EQ(fs::file_size(part), 30u);
  EXPECT_EQ(write("book.tif", 30, true, std::string(5, 'c')).body, R"({"ok":true,"size":35})");
  EXPECT_EQ(content(user / "book.tif"), std::string(10, 'a') + std::string(20, 'b') + std::string(5, 'c'));
  EXPECT_FALSE(fs::exists(part));
  EXPECT_EQ(part_list(), "[]");
}

TEST_F(ChunkedWrite, TheLastChunkReplacesAnOldFileWhole) {
  put_file(user / "cover.jpg", "old bytes that are longer");
  EXPECT_EQ(write("cover.jpg", 0, true, "new").body, R"({"ok":true,"size":3})");
  EXPECT_EQ(content(user / "cover.jpg"), "new");
  // An empty file is a file too.
  EXPECT_EQ(write("empty.txt", 0, true, "").body, R"({"ok":true,"size":0})");
  EXPECT_EQ(content(user / "empty.txt"), "");
}

TEST_F(ChunkedWrite, AChunkMustStartWhereThePartFileEnds) {
  ASSERT_EQ(write("a.bin", 0, false, std::string(10, 'a')).status, 200);
  const auto early = write("a.bin", 9, false, "x");
  EXPECT_EQ(early.status, 409);
  EXPECT_EQ(early.body, R"({"error":"offset"})");
  EXPECT_EQ(fs::file_size(user / "a.bin.velumora-part"), 10u);
  const auto late = write("a.bin", 11, true, "x");
  EXPECT_EQ(late.status, 409);
  EXPECT_EQ(fs::file_size(user / "a.bin.velumora-part"), 10u);
  // No part file at all.
  const auto none = write("b.bin", 10, true, "x");
  EXPECT_EQ(none.status, 409);
  EXPECT_EQ(none.body, R"({"error":"offset"})");
  EXPECT_FALSE(fs::exists(user / "b.bin"));
}

TEST_F(ChunkedWrite, OffAndLastAreReadStrictly) {
  ASSERT_EQ(write("a.bin", 0, false, std::string(10, 'a')).status, 200);
  struct Case {
    std::string query;
    long status;
    std::string body;
  };
  const Case cases[] = {
      {"&off=-1", 400, R"({"error":"bad_request"})"},
      {"&off=1x", 400, R"({"error":"bad_request"})"},
      {"&off=%2B", 400, R"({"error":"bad_request"})"},
      {"&off=18446744073709551616", 400, R"({"error":"bad_request"})"},
      {"&off=%2B10&last=true", 200, R"({"ok":true,"size":11})"},  // "+10"; "true" does not finish
      {"&off=11&last=1", 200, R"({"ok":true,"size":12})"},
      {"&off=&last=1", 200, R"({"ok":true,"size":1})"},  // empty is 0: starts anew
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto result = h.request(HttpRequest{"POST", target("folders/write", "a.bin", c.query), {}, "z"});
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.body, c.body);
  }
  EXPECT_EQ(content(user / "a.bin"), "z");
  EXPECT_EQ(files::parse_u64("18446744073709551615"), UINT64_MAX);
}

TEST_F(ChunkedWrite, TheFirstChunkCreatesMissingFolders) {
  EXPECT_EQ(write("2024%2Fwedding%2Fbook.pdf", 0, true, "pdf").body, R"({"ok":true,"size":3})");
  EXPECT_EQ(content(user / "2024/wedding/book.pdf"), "pdf");
}

TEST_F(ChunkedWrite, RefusedPlacesCreateNothing) {
  const auto no_rel = write("", 0, true, "x");
  EXPECT_EQ(no_rel.status, 400);
  EXPECT_EQ(no_rel.body, R"({"error":"bad_path"})");
  const auto unknown = h.request(HttpRequest{"POST", "/__desktop/folders/write?id=nope&rel=a&off=0", {}, "x"});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(write("..%2Fescape", 0, true, "x").status, 400);
  EXPECT_FALSE(fs::exists(user.path().parent_path() / "escape"));
  EXPECT_TRUE(fs::is_empty(user.path()));
}

TEST_F(ChunkedWrite, ADeclaredLengthOverTheLimitIsRefusedBeforeReading) {
  const std::string response = raw_write("big.bin", "&off=0&last=1", files::kChunkLimit + 1, "");
  EXPECT_TRUE(response.starts_with("HTTP/1.1 413")) << response;
  EXPECT_TRUE(response.ends_with(R"({"error":"too_large"})"));
  EXPECT_TRUE(fs::is_empty(user.path()));
  EXPECT_FALSE(fs::exists(h.data_dir() / "folder-parts.json"));
}

TEST_F(ChunkedWrite, AShortBodyDiscardsTheWholePartFile) {
  ASSERT_EQ(write("a.bin", 0, false, std::string(10, 'a')).status, 200);
  const std::string response = raw_write("a.bin", "&off=10", 100, std::string(50, 'b'));
  EXPECT_TRUE(response.starts_with("HTTP/1.1 500")) << response;
  EXPECT_TRUE(response.ends_with(R"({"error":"io"})"));
  EXPECT_FALSE(fs::exists(user / "a.bin.velumora-part"));
  EXPECT_FALSE(fs::exists(user / "a.bin"));
  EXPECT_EQ(part_list(), "[]");
}

TEST_F(ChunkedWrite, APartFileThatCannotBeOpenedIsNotRegistered) {
  // Something that is not ours stands where the part file would go.
  fs::create_directory(user / "a.bin.velumora-part");
  const auto result = write("a.bin", 0, true, "x");
  EXPECT_EQ(result.status, 500);
  EXPECT_EQ(result.body, R"({"error":"io"})");
  EXPECT_EQ(part_list(), "[]");
  EXPECT_TRUE(h.state().api.part_files.paths.empty());
}

// Names whose part name would pass 255 bytes get a shorter one beside the
// target, registered like any other, so the longest names are written
// whole.
TEST_F(ChunkedWrite, NamesUpToTheLimitAreWrittenWholeThroughAPartNameThatFits) {
  std::string vietnamese;  // "ệ" is 3 bytes: 85 of them fill 255
  for (int i = 0; i < 85; ++i) vietnamese += "\xE1\xBB\x87";
  struct Case {
    std::string name;
    bool shortened;  // false: the part name is the target's plus the suffix
  };
  const Case cases[] = {
      {std::string(237, 'a') + ".tif", false},  // 241 + 14 = 255
      {std::string(238, 'a') + ".tif", true},
      {std::string(251, 'b') + ".tif", true},  // 255
      {std::string(250, 'b') + ".tif", true},  // shares the first 208 bytes with the one above
      {vietnamese, true},
  };
  std::set<fs::path> part_names;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    const std::string rel = query_escape(c.name);
    ASSERT_EQ(write(rel, 0, false, "abc").body, R"({"ok":true,"size":3})");
    // Listed while unfinished: one part file beside the target, which the
    // listing of the folder never shows.
    const auto listed = parse_json(part_list());
    ASSERT_TRUE(listed && listed->size() == 1) << part_list();
    const fs::path part = (*listed)[0].get<std::string>();
    EXPECT_EQ(part.parent_path(), user.path());
    EXPECT_TRUE(fs::is_regular_file(part));
    EXPECT_LE(part.filename().native().size(), 255u);
    EXPECT_TRUE(part.filename().native().ends_with(".velumora-part"));
    EXPECT_TRUE(is_valid_utf8(part.filename().native()));
    EXPECT_EQ(part == user / (c.name + ".velumora-part"), !c.shortened);
    EXPECT_TRUE(part_names.insert(part.filename()).second) << "shared with another target";
    EXPECT_EQ(h.get(target("folders/list", "")).body.find("velumora-part"), std::string::npos);

    EXPECT_EQ(write(rel, 3, true, "def").body, R"({"ok":true,"size":6})");
    EXPECT_EQ(content(user / c.name), "abcdef");
    EXPECT_FALSE(fs::exists(part));
    EXPECT_EQ(part_list(), "[]");
  }
}

// A 241-byte name equal to a long name's shortened part stem (its first
// 208 bytes, "~", 32 hex digits of its digest) has a part file of its own:
// writes of the two, interleaved, never meet.
TEST_F(ChunkedWrite, ANameLikeALongNamesPartStemHasAPartFileOfItsOwn) {
  const std::string long_name = std::string(250, 'L');
  const std::string stem = long_name.substr(0, 208) + "~" + hex_lower(sha256(long_name)).substr(0, 32);
  ASSERT_EQ(stem.size(), 241u);
  const std::string long_rel = query_escape(long_name);
  const std::string stem_rel = query_escape(stem);
  const std::string thousand(1000, 'x');

  ASSERT_EQ(write(long_rel, 0, false, thousand).body, R"({"ok":true,"size":1000})");
  // The short name has no part file yet: it cannot continue the long one's.
  const auto continued = write(stem_rel, 1000, false, "stolen");
  EXPECT_EQ(continued.status, 409) << continued.body;
  EXPECT_EQ(continued.body, R"({"error":"offset"})");
  // Its own first chunk leaves the long one's part file alone.
  ASSERT_EQ(write(stem_rel, 0, false, "short").body, R"({"ok":true,"size":5})");
  const auto listed = parse_json(part_list());
  ASSERT_TRUE(listed && listed->size() == 2) << part_list();
  EXPECT_NE((*listed)[0], (*listed)[1]);

  EXPECT_EQ(write(long_rel, 1000, true, "end").body, R"({"ok":true,"size":1003})");
  EXPECT_EQ(write(stem_rel, 5, true, "!").body, R"({"ok":true,"size":6})");
  EXPECT_EQ(content(user / long_name), thousand + "end");
  EXPECT_EQ(content(user / stem), "short!");
  EXPECT_EQ(part_list(), "[]");
}

}  // namespace
}  // namespace velumora::test
