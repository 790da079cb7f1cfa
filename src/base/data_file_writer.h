// How the program's own data files (photos.json, folder-parts.json) reach
// the disk: the whole new content replaces the file through
// write_file_atomic. One small seam, so that tests can count these saves,
// hold one while others queue behind it, and fail them as a full disk does.
//
// The system implementation keeps no state and is safe on any thread; its
// callers never run two saves of one file at once (group_commit.h).
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "base/files.h"
#include "base/result.h"

namespace velumora {

class DataFileWriter {
 public:
  virtual ~DataFileWriter() = default;

  // Replaces `file` with the pieces, in order, through the sibling
  // `temporary`, as write_file_atomic does with `durability`. Errors as
  // write_file_atomic's: "disk_full" (ENOSPC) or "io", `file` then
  // unchanged.
  virtual Result<void> replace(const std::filesystem::path& file, std::span<const std::string_view> pieces,
                               const std::filesystem::path& temporary, Durability durability) = 0;

  // Deletes `file`; a file that is already gone counts as deleted. Nothing
  // is flushed.
  virtual Result<void> remove(const std::filesystem::path& file) = 0;
};

// The system's implementation; lives as long as the process.
DataFileWriter& system_data_file_writer();

}  // namespace velumora
