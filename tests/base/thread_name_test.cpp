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

}  // namespace
}  // namespace velumora
