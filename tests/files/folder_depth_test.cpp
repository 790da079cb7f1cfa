// Deep folders through the folder routes: folders/mkdir makes every
// missing level however many there are, folders/write makes a deep file's
// folders, and a link standing where a level is to be made is never
// walked through.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "base/unique_fd.h"
#include "desktop_api/folder_fixture.h"

namespace velumora::test {
namespace {

namespace fs = std::filesystem;

// `levels` components "d" joined by "/" (as a query value: "/" needs no
// escape there).
std::string chain(int levels) {
  std::string rel;
  for (int i = 0; i < levels; ++i) rel += i == 0 ? "d" : "/d";
  return rel;
}

// How many folders "d" nest below `root`, counted a level at a time, so
// paths longer than PATH_MAX are no obstacle.
int chain_depth(const fs::path& root) {
  UniqueFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  int depth = 0;
  for (;;) {
    UniqueFd next(::openat(dir.get(), "d", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return depth;
    dir = std::move(next);
    ++depth;
  }
}

// Removes the chain of folders "d" below `root` and what its deepest level
// holds, from the bottom up (the temporary folder's own removal goes by
// path and would stop at PATH_MAX).
void remove_chain(const fs::path& root) {
  std::vector<UniqueFd> levels;
  levels.emplace_back(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (;;) {
    UniqueFd next(::openat(levels.back().get(), "d", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) break;
    levels.push_back(std::move(next));
  }
  for (const char* file : {"f", "f.velumora-part"}) ::unlinkat(levels.back().get(), file, 0);
  for (size_t i = levels.size() - 1; i > 0; --i) {
    levels.pop_back();
    ASSERT_EQ(::unlinkat(levels.back().get(), "d", AT_REMOVEDIR), 0) << "level " << i;
  }
}

class FolderDepth : public FolderTest {
 protected:
  void TearDown() override { remove_chain(user.path()); }
};

// More missing levels than the standard library's recursive create takes
// (it refuses past 1,000), below more existing ones than fit in PATH_MAX
// once the new ones are added.
TEST_F(FolderDepth, MkdirMakesEveryMissingLevel) {
  constexpr int kExisting = 1000;
  constexpr int kMissing = 1100;
  ASSERT_EQ(post("folders/mkdir?id=" + id + "&rel=" + chain(kExisting), "").body, R"({"ok":true})");
  ASSERT_EQ(chain_depth(user.path()), kExisting);
  const auto made = post("folders/mkdir?id=" + id + "&rel=" + chain(kExisting + kMissing), "");
  EXPECT_EQ(made.status, 200);
  EXPECT_EQ(made.body, R"({"ok":true})");
  EXPECT_EQ(chain_depth(user.path()), kExisting + kMissing);
  // Again, where all is there already (and the path fits in PATH_MAX, so
  // that its canonical form can be had).
  EXPECT_EQ(post("folders/mkdir?id=" + id + "&rel=" + chain(kExisting + 500), "").body, R"({"ok":true})");
}

TEST_F(FolderDepth, AFirstChunkMakesADeepFilesFolders) {
  constexpr int kExisting = 300;
  constexpr int kMissing = 1100;
  ASSERT_EQ(post("folders/mkdir?id=" + id + "&rel=" + chain(kExisting), "").status, 200);
  const std::string rel = chain(kExisting + kMissing) + "/f";
  EXPECT_EQ(write(rel, 0, false, "abc").body, R"({"ok":true,"size":3})");
  EXPECT_EQ(write(rel, 3, true, "def").body, R"({"ok":true,"size":6})");
  EXPECT_EQ(chain_depth(user.path()), kExisting + kMissing);
  EXPECT_EQ(content(user / rel), "abcdef");
  EXPECT_FALSE(fs::exists(user / (rel + ".velumora-part")));
  EXPECT_EQ(content(h.data_dir() / "folder-parts.json"), "[]");
}

// Levels made by the route are the program's own while it makes them: a
// link found where one is to be made (here a dangling one, which the
// checks count as missing) is refused, never created through.
TEST_F(FolderDepth, ALinkWhereALevelIsToBeMadeIsNeverFollowed) {
  TempDir outside;
  fs::create_directory(user / "d");
  fs::create_symlink(outside / "gone", user / "d" / "d");
  const auto made = post("folders/mkdir?id=" + id + "&rel=" + chain(4), "");
  EXPECT_EQ(made.status, 500);
  EXPECT_EQ(made.body, R"({"error":"io"})");
  const auto written = write(chain(4) + "/f", 0, true, "x");
  EXPECT_EQ(written.status, 500);
  EXPECT_EQ(written.body, R"({"error":"io"})");
  EXPECT_TRUE(fs::is_empty(outside.path()));
  fs::remove(user / "d" / "d");
}

}  // namespace
}  // namespace velumora::test
