#include "base/thread_name.h"

#include <gtest/gtest.h>

namespace velumora {
namespace {

TEST(OsThreadName, FitsFifteenBytesAndKeepsTheIndex) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"velumora-export-0", "velumora-expo-0"},
      {"velumora-export-12", "velumora-exp-12"},
      {"main", "main"},
      {"", ""},
      {"velumora-http-1", "velumora-http-1"},         // exactly 15 bytes: unchanged
      {"abcdefghijklmnopq", "abcdefghijklmno"},       // no "-": the front is kept
      {"renderer-abcdefghijklm", "r-abcdefghijklm"},  // tail of 14 bytes leaves one byte of front
      {"velumora-averyveryverylongtail", "eryverylongtail"},  // tail too long: its last 15 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(os_thread_name(c.in), c.out);
    EXPECT_LE(os_thread_name(c.in).size(), kMaxOsThreadName);
  }
}

TEST(OsThreadName, KeepsAKeyWithDashesWhole) {
  struct Case {
    std::string name;
    size_t kept;
    std::string out;
  };
  const Case cases[] = {
      {"velumora-prefetch-dev:2049", 9, "velumo-dev:2049"},
      {"velumora-prefetch-dev:2050", 9, "velumo-dev:2050"},
      {"velumora-prefetch-/Volumes/a-b", 13, "ve-/Volumes/a-b"},  // 13 kept: 2 front bytes
      {"velumora-prefetch-/Volumes/Card-2", 16, "/Volumes/Card-2"},       // longer than 15: its tail
      {"velumora-prefetch-/", 2, "velumora-pref-/"},
      {"short-key", 4, "short-key"},                                      // fits: unchanged
      {"velumora-prefetch-x", 99, "mora-prefetch-x"},  // kept beyond the name: the name's tail
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(os_thread_name(c.name, c.kept), c.out);
  }
}

}  // namespace
}  // namespace velumora
