// Keeping whole-file reads of originals in order.
//
// Volume locks: every path gets a volume key naming the file system it lies
// on, and a whole-file read, copy or hashing of an original holds that
// volume's lock throughout, so each disk serves one such reader at a time
// while different disks work in parallel. The lock map's own mutex is held
// only to find or make one entry, never while a volume lock is waited for.
//
// The byte budget: request threads that read a whole original into memory
// first reserve its size; the reservation (a BudgetGuard) travels with the
// bytes and is given back when they are dropped. acquire_budget waits while
// the budget is full, but never longer than the budget's time-out (60 s),
// after which it admits anyway. Acquire the budget before the volume lock.
//
// One VolumeContext is made at start-up and shared (counted) by the photo
// state and the read-ahead; everything here is safe on any thread.
//
// Usage:
//   BudgetGuard guard = acquire_budget(context.budget, record.size);
//   Result<std::string> bytes = read_on_volume(context, record.path);
//   // keep `guard` with the bytes until the reply has been sent
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/files.h"
#include "base/result.h"

namespace velumora::photos {

// Recorded sizes up to this are read whole into memory (256 MiB, 2^28);
// larger originals are streamed by photos/file and refused by previews.
inline constexpr uint64_t kMaxWholeRead = 268435456;
static_assert(kMaxWholeRead == uint64_t{1} << 28);

// A counting gate over bytes held in memory.
struct ByteBudget {
  explicit ByteBudget(uint64_t capacity_bytes) : capacity(capacity_bytes) {}

  std::condition_variable released;  // broadcast on every release
  const uint64_t capacity;           // bytes
  std::mutex mutex;                  // guards in_use
  uint64_t in_use = 0;               // bytes admitted and not yet released
  // Longest wait of acquire_budget before it over-commits. Fixed before the
  // budget is shared (tests shorten it).
  std::chrono::steady_clock::duration timeout = std::chrono::seconds(60);
};

// A reservation of `bytes` in a budget; released when it goes away (or by
// release_budget earlier). Move-only.
class BudgetGuard {
 public:
  BudgetGuard() = default;
  BudgetGuard(std::shared_ptr<ByteBudget> budget, uint64_t bytes) : budget_(std::move(budget)), bytes_(bytes) {}
  ~BudgetGuard() { release(); }
  BudgetGuard(BudgetGuard&& other) noexcept : budget_(std::move(other.budget_)), bytes_(other.bytes_) {}
  BudgetGuard& operator=(BudgetGuard&& other) noexcept;
  BudgetGuard(const BudgetGuard&) = delete;
  BudgetGuard& operator=(const BudgetGuard&) = delete;

  uint64_t bytes() const { return budget_ ? bytes_ : 0; }
  // Gives the bytes back now; later calls do nothing.
  void release();

 private:
  std::shared_ptr<ByteBudget> budget_;
  uint64_t bytes_ = 0;
};

// path → the whole content, or an I/O error; a link at the path is
// followed or refused as `links` says.
using FileReader = std::function<Result<std::string>(const std::filesystem::path& path, FollowLinks links)>;

struct VolumeContext {
  VolumeContext(FileReader file_reader, std::shared_ptr<ByteBudget> byte_budget)
      : reader(std::move(file_reader)), budget(std::move(byte_budget)) {}
  VolumeContext(const VolumeContext&) = delete;
  VolumeContext& operator=(const VolumeContext&) = delete;

  const FileReader reader;                   // read_regular_file at start-up
  const std::shared_ptr<ByteBudget> budget;  // shared with whoever reads whole originals
  std::mutex locks_mutex;                    // guards `locks`
  // Volume key → its lock (guards no data). Entries are made on first use
  // and kept for the run: one per volume met.
  std::unordered_map<std::string, std::shared_ptr<std::mutex>> locks;
};

// The volume key of a path: "dev:" and the device number (decimal) of the
// file system holding it, links followed. A path that cannot be examined
// gets a key from its text: a drive ("C:\"), a network share
// ("\\server\share"), "/Volumes/<name>", or "/". Never fails; one stat.
std::string volume_key(const std::filesystem::path& path);

// The lock of `key`, made on first use. The caller holds locks_mutex.
std::shared_ptr<std::mutex> volume_lock_for(VolumeContext& context, const std::string& key);

// Holds the lock of one volume for its lifetime. Move-only.
class VolumeLock {
 public:
  explicit VolumeLock(std::shared_ptr<std::mutex> lock) : mutex_(std::move(lock)), lock_(*mutex_) {}

 private:
  std::shared_ptr<std::mutex> mutex_;  // declared first: outlives the lock
  std::unique_lock<std::mutex> lock_;
};

// Takes the lock of the path's volume: key first, then the map's mutex only
// to find the entry, then the volume lock. Blocks while the volume is busy.
VolumeLock lock_volume(VolumeContext& context, const std::filesystem::path& path);

// The context's reader on `path` under the path's volume lock; its result
// unchanged.
Result<std::string> read_on_volume(VolumeContext& context, const std::filesystem::path& path,
                                   FollowLinks links = FollowLinks::kYes);

// The whole content of a regular file (a link at the path followed or
// refused as `links` says), read into one buffer of the size stat reported
// (the result holds what was read). Fails for folders, devices, pipes and
// missing files.
Result<std::string> read_regular_file(const std::filesystem::path& path, FollowLinks links = FollowLinks::kYes);

// Admits `bytes` when nothing is in use or they fit, else waits for releases
// up to the budget's time-out and then admits anyway. Never fails.
BudgetGuard acquire_budget(const std::shared_ptr<ByteBudget>& budget, uint64_t bytes);

// Gives a guard's bytes back (saturating at 0) and wakes the waiters.
void release_budget(BudgetGuard& guard);

}  // namespace velumora::photos
