// Registered user folders and the part files of unfinished chunked writes:
// the two records that ApiState holds for them. Each guards itself with its
// own mutex; the two are never held together. The operations on them are in
// folder_registry.h and part_files.h.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace velumora::desktop_api {

// Folder id (24 lower-case hex digits) → absolute path as the picker gave
// it. Ids are unique; the order is the order of registration.
struct FolderRegistry {
  std::mutex mutex;
  std::vector<std::pair<std::string, std::filesystem::path>> folders;
};

// Part files (target + ".velumora-part") that this program may delete: those
// of writes in progress, and those an earlier run listed in
// folder-parts.json. folder-parts.json always lists both kinds, so that a
// crash at any moment leaves every one of them for the next start.
struct PartFileSet {
  std::mutex mutex;
  // Registered by this run; no two equal by paths_equal.
  std::vector<std::filesystem::path> paths;
  // Listed by an earlier run and not yet dealt with by the clean-up thread.
  std::vector<std::filesystem::path> leftovers;
  // True from start-up until the clean-up thread has finished.
  bool cleaning = false;
  std::condition_variable cleaned;
};

}  // namespace velumora::desktop_api
