/*
 * Checks is_inside, which compares paths by whole components, so "/a/bc" and "/a/library" fall
 * outside "/a/b" and "/a/lib"; a folder counts as inside itself, including the root.
 */
#include <gtest/gtest.h>

#include "base/files.h"

namespace velumora {
namespace {

TEST(IsInside, ComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* folder;
    bool inside;
  };
  const Case cases[] = {
      {"/a/b/c", "/a/b", true},
      {"/a/b", "/a/b", true},
      {"/a/b", "/a/b/", true},  // the folder's trailing separator is ignored
      {"/a/b/c", "/a/b/", true},
      {"/a/bc", "/a/b", false},
      {"/a/library", "/a/lib", false},
      {"/a", "/a/b", false},
      {"/x/b", "/a/b", false},
      {"/", "/", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.folder);
    EXPECT_EQ(is_inside(c.path, c.folder), c.inside);
  }
}

}  // namespace
}  // namespace velumora
