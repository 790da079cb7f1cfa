// Uploads of originals in chunks (photos/put), through the real server and
// the one part-file writer.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include "photo_fixture.h"
#include "photos/upload.h"

namespace velumora::test {
namespace {

// The id's first two hex digits, "3f", name the library sub-folder that holds its stored copy.
constexpr char kId[] = "p_3f23456789abcdef01234567";
// Sixty-four mebibytes, which is 64 × 1024 × 1024 bytes.
constexpr uint64_t kChunkLimit = 67108864;

// ASCII letters and digits and the characters "-", "_" and "." are kept as they are. Every other
// byte, including each byte of a multi-byte UTF-8 character, becomes % followed by two upper-case
// hex digits, so a space becomes %20.
std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

class UploadTest : public PhotoTest {
 protected:
  // Every upload test runs against a fresh server with no index.
  void SetUp() override { start(std::nullopt); }

  HttpResult put(const std::string& query, std::string body, std::vector<std::string> headers = {}) {
    return post("put?" + query, std::move(body), std::move(headers));
  }
  std::filesystem::path stored(const std::string& id = kId, const std::string& ext = "jpg") const {
    return photos::stored_copy_path(h->data_dir() / "anh-goc", id, ext);
  }
  // A chunked upload in progress writes to the stored copy's path with ".velumora-part" appended,
  // until its last chunk arrives.
  std::filesystem::path part() const { return stored().string() + ".velumora-part"; }
  // The paths folder-parts.json lists (none when the file is gone).
  std::vector<std::string> listed_parts() const {
    // Returns an empty list when the file is missing or does not hold a JSON array.
    auto text = read_file(h->data_dir() / "folder-parts.json");
    if (!text) return {};
    auto value = parse_json(*text);
    return value && value->is_array() ? value->get<std::vector<std::string>>() : std::vector<std::string>{};
  }
};

TEST_F(UploadTest, OneChunkMakesAStoredCopyAndACopyRecord) {
  // A single chunk with last=1 writes the stored copy directly, and no part file remains. The
  // extension is stored in lower case, and the name defaults to the id plus that extension.
  const auto result = put(std::string("id=") + kId + "&ext=JPG&last=1", "0123456789");
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, R"({"ok":true,"size":10})");
  EXPECT_EQ(stored().parent_path().filename(), "3f");
  EXPECT_EQ(*read_file(stored()), "0123456789");
  EXPECT_FALSE(std::filesystem::exists(part()));
  EXPECT_TRUE(listed_parts().empty());
  const auto index = saved_index();
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index.at(kId), (photos::Record{stored().string(), true, std::string(kId) + ".jpg", 10, mtime_of(stored())}));
  EXPECT_EQ(get("summary").body, R"({"copy":1,"copyBytes":10,"libraryDir":"anh-goc","link":0})");
}

TEST_F(UploadTest, QueriesAreCheckedBeforeAnythingIsWritten) {
  struct Case {
    std::string query;
    long status;
  };
  const std::string id = std::string("id=") + kId;
  // Rejected: a missing id, upper-case hex in the id, a missing, empty or unsupported extension,
  // and offsets that are negative, fractional, a bare sign, trailing text, or 2^64. A leading "+",
  // an empty offset, and 0 all count as offset 0.
  const Case cases[] = {
      {"ext=jpg&last=1", 400},
      {"id=p_3F23456789abcdef01234567&ext=jpg&last=1", 400},
      {id + "&last=1", 400},
      {id + "&ext=gif&last=1", 400},
      {id + "&ext=&last=1", 400},
      {id + "&ext=jpg&off=-1&last=1", 400},
      {id + "&ext=jpg&off=1.5&last=1", 400},
      {id + "&ext=jpg&off=%2B&last=1", 400},
      {id + "&ext=jpg&off=-&last=1", 400},
      {id + "&ext=jpg&off=1a&last=1", 400},
      {id + "&ext=jpg&off=18446744073709551616&last=1", 400},
      {id + "&ext=jpg&off=%2B0&last=1", 200},
      {id + "&ext=jpg&off=&last=1", 200},
      {id + "&ext=jpg&off=0&last=1", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const auto result = put(c.query, "abc");
    EXPECT_EQ(result.status, c.status) << result.body;
    if (c.status == 400) {
      EXPECT_EQ(result.body, R"({"error":"bad_request"})");
    }
  }
  // Only the accepted ones wrote anything.
  EXPECT_EQ(saved_index().size(), 1u);
  // The three accepted queries all write the same id, so the library holds only the "3f" folder
  // and one copy.
  EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(h->data_dir() / "anh-goc"),
                          std::filesystem::recursive_directory_iterator()),
            2);  // the folder "3f" and the copy
}

TEST_F(UploadTest, ChunksContinueThePartFileAtTheAnsweredSize) {
  // The name is sent percent-encoded, and the index later holds it decoded.
  const std::string query = std::string("id=") + kId + "&ext=png&name=" + percent_encode("Ảnh 1.png");
  EXPECT_EQ(put(query + "&off=3", "xyz").body, R"({"error":"offset"})");  // no first chunk yet

  EXPECT_EQ(put(query, "abcde").body, R"({"ok":true,"size":5})");
  const auto part_file = stored(kId, "png").string() + ".velumora-part";
  EXPECT_EQ(*read_file(part_file), "abcde");
  EXPECT_EQ(listed_parts(), std::vector<std::string>{part_file});
  EXPECT_TRUE(saved_index().empty());

  // The first chunk again starts over.
  EXPECT_EQ(put(query + "&off=0", "ABC").body, R"({"ok":true,"size":3})");
  EXPECT_EQ(*read_file(part_file), "ABC");
  // The offset must equal the part's current size, which is 3. Both a lower and a higher offset
  // are refused, and the part is left unchanged.
  for (const std::string off : {"2", "4"}) {
    SCOPED_TRACE(off);
    const auto result = put(query + "&off=" + off, "zz");
    EXPECT_EQ(result.status, 409);
    EXPECT_EQ(result.body, R"({"error":"offset"})");
  }
  EXPECT_EQ(*read_file(part_file), "ABC");

  // "last=true" does not finish the upload: the part stays and the next chunk continues at offset
  // 5. Only last=1 completes it into the stored copy.
  EXPECT_EQ(put(query + "&off=3&last=true", "DE").body, R"({"ok":true,"size":5})");
  EXPECT_EQ(put(query + "&off=5&last=1", "FGH").body, R"({"ok":true,"size":8})");
  EXPECT_EQ(*read_file(stored(kId, "png")), "ABCDEFGH");
  EXPECT_FALSE(std::filesystem::exists(part_file));
  EXPECT_TRUE(listed_parts().empty());
  EXPECT_EQ(saved_index().at(kId).name, "Ảnh 1.png");
}

TEST_F(UploadTest, AChunkMayHoldSixtyFourMebibytes) {
  const std::string query = std::string("id=") + kId + "&ext=jpg";
  const std::string limit(kChunkLimit, 'a');
  EXPECT_EQ(put(query + "&last=1", limit).body, R"({"ok":true,"size":67108864})");
  EXPECT_EQ(std::filesystem::file_size(stored()), kChunkLimit);

  // One byte more, sent without a length: the part file goes with it.
  ASSERT_EQ(put(query, "head").status, 200);
  // Without a declared length, the overflow shows only while reading. The part file for that id is
  // then deleted, and the earlier stored copy is kept.
  const auto over = put(query + "&off=4", limit + "b", {"Transfer-Encoding: chunked"});
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(over.body, R"({"error":"too_large"})");
  EXPECT_FALSE(std::filesystem::exists(part()));
  EXPECT_TRUE(listed_parts().empty());
  EXPECT_EQ(std::filesystem::file_size(stored()), kChunkLimit);  // the stored copy stays

  // A declared length over the limit is refused before anything is touched.
  ASSERT_EQ(put(query, "head").status, 200);
  RawConnection raw(h->port());
  // A raw request declares one byte over the limit and sends no body. It is refused with 413 while
  // the part still holds "head".
  raw.send("POST /__desktop/photos/put?" + query + "&off=4 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(h->port()) +
           "\r\nCookie: " + h->session_cookie() + "\r\nContent-Length: 67108865\r\n\r\n");
  const std::string reply = raw.read_response();
  EXPECT_NE(reply.find(" 413 "), std::string::npos) << reply;
  EXPECT_EQ(*read_file(part()), "head");
}

TEST_F(UploadTest, ABodyShorterThanDeclaredDiscardsThePartFile) {
  const std::string query = std::string("id=") + kId + "&ext=jpg";
  ASSERT_EQ(put(query, "head").status, 200);
  RawConnection raw(h->port());
  // Content-Length says 10 but only 3 bytes arrive before the write side is shut. Even with
  // last=1, no stored copy is made and the part is deleted.
  raw.send("POST /__desktop/photos/put?" + query + "&off=4&last=1 HTTP/1.1\r\nHost: 127.0.0.1:" +
           std::to_string(h->port()) + "\r\nCookie: " + h->session_cookie() + "\r\nContent-Length: 10\r\n\r\nabc");
  ::shutdown(raw.fd(), SHUT_WR);
  const std::string reply = raw.read_response();
  EXPECT_NE(reply.find(" 500 "), std::string::npos) << reply;
  EXPECT_FALSE(std::filesystem::exists(part()));
  EXPECT_TRUE(listed_parts().empty());
  EXPECT_FALSE(std::filesystem::exists(stored()));
  EXPECT_TRUE(saved_index().empty());
}

TEST_F(UploadTest, NamesKeepTheirFirst255Characters) {
  std::string long_name;
  // Alternates, starting with "b", 150 of each. The first 255 characters are therefore 128 "b" and
  // 127 "ả", and each "ả" takes three bytes in UTF-8.
  for (int i = 0; i < 300; ++i) long_name += i % 2 ? "ả" : "b";
  ASSERT_EQ(put(std::string("id=") + kId + "&ext=webp&last=1&name=" + percent_encode(long_name), "x").status, 200);
  const std::string name = saved_index().at(kId).name;
  EXPECT_EQ(name, photos::cut_name(long_name));
  EXPECT_EQ(name.size(), 128u + 127u * 3u);  // 128 "b" and 127 "ả"
  EXPECT_TRUE(long_name.starts_with(name));
}

TEST_F(UploadTest, AnUploadReplacesALinkRecordAndLeavesTheUsersFile) {
  const auto [id, record] = link_record("mine.jpg", "the user's own bytes");
  start(photos::RecordMap{{id, record}});
  // An empty body with last=1 still makes a zero-byte stored copy. The link record becomes a copy
  // record pointing inside the library, and the user's file is untouched.
  EXPECT_EQ(put("id=" + id + "&ext=jpeg&last=1", "").body, R"({"ok":true,"size":0})");
  const auto saved = saved_index().at(id);
  EXPECT_TRUE(saved.copy);
  EXPECT_EQ(saved.size, 0u);
  EXPECT_EQ(saved.path, stored(id, "jpeg").string());
  EXPECT_EQ(*read_file(stored(id, "jpeg")), "");
  EXPECT_EQ(*read_file(user / "mine.jpg"), "the user's own bytes");
}

// The id's sub-folder of the library is the program's own: a link planted
// there (to a folder outside, or dangling) fails the upload instead of
// carrying the copy out of the library.
TEST_F(UploadTest, ALinkAtTheIdsSubFolderIsNeverWrittenThrough) {
  TempDir outside;
  const std::filesystem::path library = h->data_dir() / "anh-goc";
  std::filesystem::create_directories(library);
  // Each pass plants one link at the "3f" name: first to an existing outside folder, then to a
  // path that does not exist. Both a finishing chunk and a first part chunk must fail with "io".
  // Nothing may appear outside, in the index, or in the part list.
  for (const auto& link_target : {outside.path(), outside / "gone"}) {
    SCOPED_TRACE(link_target);
    std::filesystem::create_directory_symlink(link_target, library / "3f");
    for (const char* query : {"&last=1", ""}) {
      SCOPED_TRACE(query);
      const auto result = put(std::string("id=") + kId + "&ext=jpg" + query, "0123456789");
      EXPECT_EQ(result.status, 500);
      EXPECT_EQ(result.body, R"({"error":"io"})");
    }
    EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
    EXPECT_TRUE(saved_index().empty());
    EXPECT_TRUE(listed_parts().empty());
    std::filesystem::remove(library / "3f");
  }
  // A real folder there is used as it is.
  EXPECT_EQ(put(std::string("id=") + kId + "&ext=jpg&last=1", "0123456789").status, 200);
  EXPECT_EQ(*read_file(stored()), "0123456789");
}

TEST(CutName, CountsCharactersNotBytes) {
  EXPECT_EQ(photos::cut_name(std::string(255, 'a')), std::string(255, 'a'));
  // Only the 256th character is cut, so 255 single-byte characters stay whole.
  EXPECT_EQ(photos::cut_name(std::string(256, 'a')), std::string(255, 'a'));
  std::string emoji;
  // Each repetition appends one four-byte UTF-8 sequence. Keeping 255 characters therefore keeps
  // 1020 bytes, not 255.
  for (int i = 0; i < 256; ++i) emoji += "\xF0\x9F\x93\xB7";
  EXPECT_EQ(photos::cut_name(emoji).size(), 255u * 4u);
  EXPECT_EQ(photos::cut_name(""), "");
}

}  // namespace
}  // namespace velumora::test
