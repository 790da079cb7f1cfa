// The commands that show a place in the file manager.
#include <gtest/gtest.h>

#include "platform/file_manager.h"

namespace velumora::platform {
namespace {

// Each byte outside the plain set becomes %XX in upper-case hex, UTF-8 byte by byte and '%' itself
// as %25, while '/' stays as it is.
TEST(FileUri, EncodesEveryByteThatIsNotPlain) {
  struct Case {
    std::string path;
    std::string uri;
  };
  const Case cases[] = {
      {"/home/an/book.pdf", "file:///home/an/book.pdf"},
      {"/home/an/ảnh cưới", "file:///home/an/%E1%BA%A3nh%20c%C6%B0%E1%BB%9Bi"},
      {"/a/it's \"x\"\\y", "file:///a/it%27s%20%22x%22%5Cy"},
      {"/a/%41#?;,&=+$", "file:///a/%2541%23%3F%3B%2C%26%3D%2B%24"},
      {"/a/\xff\n", "file:///a/%FF%0A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(file_uri(c.path), c.uri);
  }
}

TEST(FileManagerCommand, ShowsItemsAndOpensFolders) {
  const auto item = show_in_file_manager_command("/a/it's.jpg", false);
  ASSERT_GE(item.size(), 3u);
  EXPECT_EQ(item[0], "gdbus");
  // The command's last three arguments are the method, the URI list and one more, so they are
  // indexed from the end.
  EXPECT_EQ(item[item.size() - 3], "org.freedesktop.FileManager1.ShowItems");
  EXPECT_EQ(item[item.size() - 2], "['file:///a/it%27s.jpg']");
  const auto folder = show_in_file_manager_command("/a/b", true);
  // A folder (true) uses ShowFolders instead of ShowItems.
  EXPECT_EQ(folder[folder.size() - 3], "org.freedesktop.FileManager1.ShowFolders");
}

}  // namespace
}  // namespace velumora::platform
