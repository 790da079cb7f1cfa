#include <gtest/gtest.h>

#include <cerrno>

#include "desktop_api/error_replies.h"
#include "files/file_error.h"

namespace velumora::files {
namespace {

// Only a full storage is "disk_full". The other system's numbers 39 and 112
// mean "directory not empty" and "host is down" here.
TEST(FileErrors, OnlyAFullStorageIsDiskFull) {
  struct Case {
    int errno_value;
    std::string_view code;
    uint16_t status;
  };
  const Case cases[] = {
      {ENOSPC, "disk_full", 507}, {ENOTEMPTY, "io", 500}, {EHOSTDOWN, "io", 500},
      {EACCES, "io", 500},        {ENOENT, "io", 500},    {EDQUOT, "io", 500},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.errno_value);
    const FileError error = disk_full_or_io(c.errno_value);
    EXPECT_EQ(file_error_code(error), c.code);
    EXPECT_EQ(file_error_status(error), c.status);
    const auto reply = desktop_api::error_reply_for_code(error);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.value, Json({{"error", c.code}}));
  }
  EXPECT_EQ(disk_full_or_io(Error{"disk_full", ""}), FileError::kDiskFull);
  EXPECT_EQ(disk_full_or_io(Error{"too_large", ""}), FileError::kIo);
}

}  // namespace
}  // namespace velumora::files
