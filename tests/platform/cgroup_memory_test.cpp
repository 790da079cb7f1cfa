// The control group's memory limit, read from a cgroup tree laid out in a
// temporary folder and named by mountinfo text as /proc would give it.
#include "platform/cgroup_memory_linux.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/temp_dir.h"

namespace velumora::test {
namespace {

void write_text(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

TEST(CgroupMemory, TheSmallestLimitOnTheWayUpToTheMountCounts) {
  TempDir tmp;
  const std::string v1 = (tmp / "memory").string();
  const std::string v2 = (tmp / "unified").string();
  // One v1 memory hierarchy and one v2 hierarchy; limit files by folder.
  const std::string mountinfo =
      "33 32 0:30 / " + (tmp / "cpu").string() + " rw,relatime - cgroup cgroup rw,cpu\n"
      "36 32 0:33 / " + v1 + " rw,relatime - cgroup cgroup rw,memory\n"
      "42 32 0:39 / " + v2 + " rw,relatime - cgroup2 cgroup2 rw\n";
  const std::string unset_v1 = "9223372036854771712\n";
  write_text(tmp / "memory/memory.limit_in_bytes", unset_v1);
  write_text(tmp / "memory/app/memory.limit_in_bytes", "2147483648\n");
  write_text(tmp / "memory/app/job/memory.limit_in_bytes", "1073741824\n");
  write_text(tmp / "memory/wide/memory.limit_in_bytes", "536870912\n");
  write_text(tmp / "memory/wide/job/memory.limit_in_bytes", unset_v1);
  write_text(tmp / "memory/free/memory.limit_in_bytes", unset_v1);
  write_text(tmp / "unified/svc/memory.max", "max\n");
  write_text(tmp / "unified/svc/inner/memory.max", "805306368\n");
  write_text(tmp / "unified/open/memory.max", "max\n");

  const struct {
    std::string proc_cgroup;
    std::optional<uint64_t> limit;
  } cases[] = {
      {"4:memory:/app/job\n0::/svc\n", 1073741824},       // own limit below its parent's
      {"4:memory:/wide/job\n", 536870912},                // the parent's limit binds
      {"4:memory:/free\n", std::nullopt},                 // the page counter's maximum: no limit
      {"2:cpuacct,memory:/app\n", 2147483648},            // memory listed with others
      {"0::/svc/inner\n", 805306368},                     // v2 alone
      {"0::/open\n", std::nullopt},                       // "max"
      {"0::/not/there\n", std::nullopt},                  // nothing readable
      {"1:cpu:/x\n", std::nullopt},                       // no memory group at all
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proc_cgroup);
    EXPECT_EQ(platform::cgroup_memory_limit(c.proc_cgroup, mountinfo), c.limit);
  }
}

TEST(CgroupMemory, AContainerSeesItsGroupRelativeToTheFolderMountedForIt) {
  TempDir tmp;
  // The hierarchy's /pods/p1 is mounted; the group path names the whole.
  const std::string point = (tmp / "my memory").string();
  const std::string escaped = (tmp / "my\\040memory").string();
  const std::string mountinfo = "36 32 0:33 /pods/p1 " + escaped + " rw - cgroup cgroup rw,memory\n";
  write_text(std::filesystem::path(point) / "memory.limit_in_bytes", "1073741824\n");
  write_text(std::filesystem::path(point) / "c/memory.limit_in_bytes", "9223372036854771712\n");
  EXPECT_EQ(platform::cgroup_memory_limit("5:memory:/pods/p1/c\n", mountinfo), 1073741824u);
  EXPECT_EQ(platform::cgroup_memory_limit("5:memory:/pods/p1\n", mountinfo), 1073741824u);
}

}  // namespace
}  // namespace velumora::test
