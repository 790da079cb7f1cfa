/*
 * Tests photos.json as a file. save_index writes compact JSON in id order and leaves no
 * photos.json.tmp behind. load_index renames text that parse_index_text rejects to photos.json.bad
 * and returns an empty index, but leaves a path it cannot read where it is. put_record_and_save
 * hands back the record it replaced.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "base/files.h"
#include "photos/index.h"
#include "photos/index_reader.h"
#include "photos/index_writer.h"
#include "support/temp_dir.h"
#include "support/own_data_files.h"

namespace velumora::photos {
namespace {

// The ids differ only in their first hex digit, so kIdA sorts before kIdB.
constexpr char kIdA[] = "p_0123456789abcdef01234567";
constexpr char kIdB[] = "p_1123456789abcdef01234567";

// A missing file reads as "<missing>", so a comparison fails with readable text instead of
// dereferencing an empty result.
std::string content(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  return bytes ? *bytes : "<missing>";
}

TEST(IndexFile, IsWrittenCompactInIdOrderWithMembersInRecordOrder) {
  const auto files = test::own_data_files();
  DataFiles& data_files = *files;
  test::TempDir dir;
  const auto file = dir / "photos.json";
  RecordMap records;
  records[kIdB] = Record{"/u/b.jpg", false, "tab\there \"q\" \\ \x01 ả", 7, -1500};
  // The largest size and mtime must come out as full decimal numbers. The flag true is written as
  // "copy" and false as "link".
  records[kIdA] = Record{"/lib/01/a.jpg", true, "a", UINT64_MAX, INT64_MAX};
  ASSERT_TRUE(save_index(data_files, file, records));
  EXPECT_EQ(content(file),
            std::string("{\"") + kIdA +
                "\":{\"path\":\"/lib/01/a.jpg\",\"mode\":\"copy\",\"name\":\"a\",\"size\":18446744073709551615,"
                "\"mtime\":9223372036854775807},\"" +
                kIdB +
                "\":{\"path\":\"/u/b.jpg\",\"mode\":\"link\",\"name\":\"tab\\there \\\"q\\\" \\\\ \\u0001 ả\","
                "\"size\":7,\"mtime\":-1500}}");
  EXPECT_FALSE(std::filesystem::exists(dir / "photos.json.tmp"));
  // What was written reads back unchanged.
  EXPECT_EQ(load_index(file, data_files), records);

  // An empty map is written as just "{}".
  ASSERT_TRUE(save_index(data_files, file, {}));
  EXPECT_EQ(content(file), "{}");
}

TEST(IndexFile, AFailedSaveLeavesTheOldFileAndNoTemporary) {
  test::TempDir dir;
  const auto file = dir / "photos.json";
  ASSERT_TRUE(save_index(*test::own_data_files(), file, {}));
  // A folder in the way of the rename.
  std::filesystem::create_directory(dir / "sub");
  // A folder with a file inside sits at the target name, so the final rename onto it fails.
  std::filesystem::create_directory(dir / "sub" / "photos.json");
  std::ofstream(dir / "sub" / "photos.json" / "x") << "x";
  RecordMap records{{kIdA, Record{"/a.jpg", false, "", 1, 1}}};
  auto saved = save_index(*test::own_data_files(), dir / "sub" / "photos.json", records);
  ASSERT_FALSE(saved);
  // The failure is reported as kIo, the temporary is removed, and the folder's contents are
  // untouched.
  EXPECT_EQ(saved.error(), PhotoError::kIo);
  EXPECT_FALSE(std::filesystem::exists(dir / "sub" / "photos.json.tmp"));
  EXPECT_EQ(content(dir / "sub" / "photos.json" / "x"), "x");
}

TEST(IndexFile, UnparsableTextIsMovedAsideAndGivesAnEmptyIndex) {
  const auto files = test::own_data_files();
  DataFiles& data_files = *files;
  const std::string good = std::string(R"({"p_0123456789abcdef01234567":{"path":"/a.jpg","mode":"copy","name":"n","size":1,"mtime":2}})");
  // Each text breaks one rule. There are mode values in the wrong case, and sizes that are
  // negative, fractional, in exponent form or 2^64. There is an mtime of 2^63, and records that
  // miss or repeat a member. Others have a wrong member type, an array of four or six elements, a
  // nested or object element, a bare string, or a path with a byte that is not valid UTF-8. The
  // rest add trailing text or bytes before the object, or are cut off after a comma.
  const std::string rejected[] = {
      "",
      "   ",
      "null",
      "[]",
      R"({"p_0123456789abcdef01234567":{"path":"/a","mode":"Copy","name":"n","size":1,"mtime":2}})",
      R"({"p_0123456789abcdef01234567":{"path":"/a","mode":"copy","name":"n","size":-1,"mtime":2}})",
      R"({"p_0123456789abcdef01234567":{"path":"/a","mode":"copy","name":"n","size":1.5,"mtime":2}})",
      R"({"p_0123456789abcdef01234567":{"path":"/a","mode":"copy","name":"n","size":1e3,"mtime":2}})",
      R"({"p_0123456789abcdef01234567":{"path":"/a","mode":"copy","name":"n","size":18446744073709551616,"mtime":2}})",
      R"({"p_0123456789abcdef01234567":{"path":"/a","mode":"copy","name":"n","size":1,"mtime":9223372036854775808}})",
      R"({"p_0123456789abcdef01234567":{"path":"/a","mode":"copy","name":"n","size":1}})",
      R"({"p_0123456789abcdef01234567":{"path":"/a","mode":"copy","name":"n","size":1,"mtime":2,"size":1}})",
      R"({"p_0123456789abcdef01234567":{"path":5,"mode":"copy","name":"n","size":1,"mtime":2}})",
      R"({"p_0123456789abcdef01234567":{"path":"/a","mode":"copy","name":null,"size":1,"mtime":2}})",
      R"({"p_0123456789abcdef01234567":["/a","copy","n",1]})",
      R"({"p_0123456789abcdef01234567":["/a","copy","n",1,2,3]})",
      R"({"p_0123456789abcdef01234567":["/a","copy","n",1,[2]]})",
      R"({"p_0123456789abcdef01234567":["/a","copy","n",{},2]})",
      R"({"p_0123456789abcdef01234567":"/a"})",
      R"({"p_0123456789abcdef01234567":{"path":"/a\xFF","mode":"copy","name":"n","size":1,"mtime":2}})",
      good + " x",
      good + "{}",
      "\xEF\xBB\xBF" + good,
      std::string(R"({"p_0123456789abcdef01234567":{"path":"/a","mode":"copy","name":"n","size":1,"mtime":2},)"),
  };
  // Every text is checked by the parser alone and through load_index, which must rename the file
  // to photos.json.bad with its bytes unchanged.
  for (const auto& text : rejected) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_index_text(text));
    test::TempDir dir;
    std::ofstream(dir / "photos.json", std::ios::binary) << text;
    EXPECT_TRUE(load_index(dir / "photos.json", data_files).empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "photos.json"));
    EXPECT_EQ(content(dir / "photos.json.bad"), text);
  }
}

TEST(IndexFile, AcceptsArraysExtraMembersAnyOrderAndKeepsTheLaterOfTwoIds) {
  // This text has an id in upper-case hex, members in any order, and unknown members with nested
  // values. It also has whitespace including CR and tab around the object, the five-element array
  // form [path, mode, name, size, mtime], and kIdB twice.
  const std::string text = std::string(" {\n") +
                           R"("p_0123456789ABCDEF01234567":{"mtime":-5,"extra":{"deep":[1,{"x":null}]},"size":0,"name":"","mode":"link","path":"rel","more":1.5},)" +
                           R"("p_1123456789abcdef01234567":["/b.png","copy","b",9,10],)" +
                           R"("p_1123456789abcdef01234567":["/c.png","link","c",11,12])" + "\n} \r\n\t";
  const auto records = parse_index_text(text);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  // "link" maps to false, and a relative path and an empty name are kept as written.
  EXPECT_EQ(records->at("p_0123456789ABCDEF01234567"), (Record{"rel", false, "", 0, -5}));
  // With two entries for one id, the later one wins.
  EXPECT_EQ(records->at(kIdB), (Record{"/c.png", false, "c", 11, 12}));
  // The extra members are gone once written again.
  EXPECT_EQ(index_text(*records).find("extra"), std::string::npos);
}

TEST(IndexFile, AFileThatCannotBeReadStaysWhereItIs) {
  const auto files = test::own_data_files();
  DataFiles& data_files = *files;
  test::TempDir dir;
  // An absent file gives an empty index and creates neither the file nor a .bad copy.
  EXPECT_TRUE(load_index(dir / "photos.json", data_files).empty());
  EXPECT_FALSE(std::filesystem::exists(dir / "photos.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "photos.json.bad"));
  // A folder of that name cannot be read as a file.
  std::filesystem::create_directory(dir / "photos.json");
  // A folder at the path gives an empty index too, but it is neither moved nor copied to .bad.
  EXPECT_TRUE(load_index(dir / "photos.json", data_files).empty());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "photos.json"));
  EXPECT_FALSE(std::filesystem::exists(dir / "photos.json.bad"));
}

TEST(PhotoIndex, PutSavesAndHandsBackTheReplacedRecord) {
  test::TempDir dir;
  PhotoIndex index(test::own_data_files());
  index.file = dir / "photos.json";
  const Record first{"/a.jpg", false, "a", 1, 1};
  const Record second{"/lib/a.jpg", true, "a", 2, 2};
  // The result is an error or an optional: an empty optional when the id was new, the old record
  // when it was replaced.
  auto none = put_record_and_save(index, kIdA, first);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto replaced = put_record_and_save(index, kIdA, second);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(**replaced, first);
  EXPECT_EQ(*find_record(index, kIdA), second);
  EXPECT_FALSE(find_record(index, kIdB));
  // Each put also saves, so the file read back equals the records in memory.
  EXPECT_EQ(load_index(index.file, *index.data_files), index.records);
}

}  // namespace
}  // namespace velumora::photos
