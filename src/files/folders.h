// Registered user folders and the part files of unfinished writes: the two
// records that ApiState holds for them. Each knows the data file it is
// mirrored to and guards itself with its own mutex; the two are never held
// together. The operations on them are in folder_registry.h, part_files.h
// and part_writer.h.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/data_file_writer.h"
#include "base/data_files.h"
#include "base/group_commit.h"

namespace velumora::files {

class PartCopier;              // part_writer.h
PartCopier& system_part_copier();

// Folder id (24 lower-case hex digits) → absolute path as the picker gave
// it. Ids are unique; the order is the order of registration.
struct FolderRegistry {
  // `data_dir` is the program's own data folder: folders.json lives there,
  // and no write through a user folder may reach into it. `files` writes
  // folders.json and the last picked folder; never null.
  FolderRegistry(const std::filesystem::path& data_dir, std::shared_ptr<DataFiles> files)
      : file(data_dir / "folders.json"), data_folder(data_dir), data_files(std::move(files)) {}
  FolderRegistry(const FolderRegistry&) = delete;
  FolderRegistry& operator=(const FolderRegistry&) = delete;

  const std::filesystem::path file;         // folders.json
  const std::filesystem::path data_folder;  // never written through a user folder
  const std::shared_ptr<DataFiles> data_files;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::filesystem::path>> folders;
};

// Part files (target + ".velumora-part") that this program may delete: those
// of writes in progress, and those an earlier run listed in
// folder-parts.json. folder-parts.json always lists both kinds, so that a
// crash at any moment leaves every one of them for the next start.
struct PartFileSet {
  // `files` reads and writes folder-parts.json; never null.
  PartFileSet(const std::filesystem::path& data_dir, std::shared_ptr<DataFiles> files)
      : file(data_dir / "folder-parts.json"), data_files(std::move(files)) {}
  PartFileSet(const PartFileSet&) = delete;
  PartFileSet& operator=(const PartFileSet&) = delete;

  const std::filesystem::path file;  // folder-parts.json
  const std::shared_ptr<DataFiles> data_files;
  std::mutex mutex;                  // guards everything below but `writes` and the pointers
  GroupCommit commits;               // the saves of folder-parts.json
  // Registered by this run; no two equal by paths_equal.
  std::vector<std::filesystem::path> paths;
  // Listed by an earlier run and not yet dealt with by the clean-up thread.
  std::vector<std::filesystem::path> leftovers;
  // Reserved for writes about to start (reserve_part_files), with the number
  // of reservations of each: listed while reserved, registered or not.
  std::map<std::string, int> reserved;
  // Listed paths known to be on stable storage: named by a flushed rewrite
  // of the list that has finished, and listed ever since.
  std::set<std::string> flushed;
  // True from start-up until the clean-up thread has finished.
  bool cleaning = false;
  std::condition_variable cleaned;

  // The part writer's own table (part_writer.h), under its own mutex, never
  // held with `mutex` above. Keys are resolved part paths.
  struct Writes {
    // Device and inode, with the birth time where the file system keeps
    // one: a file deleted and created anew may get the same inode number.
    struct FileId {
      uint64_t device = 0;
      uint64_t inode = 0;
      int64_t birth_seconds = 0;
      uint32_t birth_nanoseconds = 0;
      bool operator==(const FileId&) const = default;
    };
    std::mutex mutex;
    std::condition_variable released;
    std::set<std::string> busy;              // targets with a write in progress
    std::map<std::string, FileId> created;   // the part file this run created for each target
  } writes;

  // How copy_through_part moves a file's bytes; tests put in one that fails
  // as a full disk does. Never null.
  std::atomic<PartCopier*> copier{&system_part_copier()};
  // How folder-parts.json is written; tests put in one that counts, holds
  // or fails saves. Never null.
  std::atomic<DataFileWriter*> writer{&system_data_file_writer()};
};

}  // namespace velumora::files
