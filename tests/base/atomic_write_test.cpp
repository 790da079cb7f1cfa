// The one writer of data files: content given whole or in pieces, flushed
// or not, replaces the file whole and leaves no temporary file.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "base/files.h"
#include "support/temp_dir.h"

namespace velumora {
namespace {

TEST(AtomicWrite, PiecesAreWrittenInOrderWhateverTheirNumberAndSize) {
  struct Case {
    std::string name;
    std::vector<std::string> pieces;
  };
  std::vector<std::string> many;  // more than one gathering write takes
  for (int i = 0; i < IOV_MAX * 2 + 3; ++i) many.push_back(i % 5 == 0 ? "" : std::to_string(i) + ",");
  const Case cases[] = {
      {"none", {}},
      {"empty ones", {"", "", ""}},
      {"one", {"{}"}},
      {"large and small", {std::string(3 << 20, 'a'), "b", "", std::string(70000, 'c')}},
      {"many", many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (Durability durability : {Durability::kPowerLoss, Durability::kProcessEnd}) {
      test::TempDir dir;
      const auto file = dir / "data.json";
      ASSERT_TRUE(write_file_atomic(file, "old content"));
      std::vector<std::string_view> views(c.pieces.begin(), c.pieces.end());
      std::string expected;
      for (const auto& piece : c.pieces) expected += piece;
      ASSERT_TRUE(write_file_atomic(file, views, dir / "data.json.tmp", durability));
      EXPECT_EQ(*read_file(file), expected);
      EXPECT_FALSE(std::filesystem::exists(dir / "data.json.tmp"));
    }
  }
}

}  // namespace
}  // namespace velumora
