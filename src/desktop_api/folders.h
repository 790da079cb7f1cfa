// Registered user folders and the part files of unfinished chunked writes.
// Each record guards itself with its own mutex; the two are never held
// together.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velumora::desktop_api {

// Folder id (24 hex digits) → absolute path, in insertion order.
struct FolderRegistry {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::filesystem::path>> folders;
};

// Part files (target + ".velumora-part") of writes in progress.
struct PartFileSet {
  std::mutex mutex;
  std::vector<std::filesystem::path> paths;
};

}  // namespace velumora::desktop_api
