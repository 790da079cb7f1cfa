/*
 * Maps paths to volume keys, serialises whole-file reads per volume, and keeps the byte budget for
 * memory held by whole reads. lock_volume derives the key with one stat and fetches that key's
 * shared mutex under the map's mutex. It then blocks on the volume mutex only after releasing the
 * map's mutex. acquire_budget and BudgetGuard::release share ByteBudget's mutex and condition
 * variable: each release lowers in_use and wakes every waiter to re-test its fit.
 */
#include "photos/volume.h"

#include <sys/stat.h>

#include "base/files.h"
#include "base/text.h"
#include "memory/own_wait.h"

namespace velumora::photos {
namespace {

constexpr std::string_view kVolumesPrefix = "/Volumes/";

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "\\server\share" from the text after the two leading separators.
std::string share_key(std::string_view rest) {
  std::string pieces[2];
  int found = 0;
  size_t start = 0;
  // Empty pieces between repeated separators are skipped, so "server//share" still yields both
  // names. Missing pieces stay empty: "server" alone gives "\\server\".
  while (found < 2 && start <= rest.size()) {
    size_t end = rest.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = rest.size();
    if (end > start) pieces[found++] = std::string(rest.substr(start, end - start));
    start = end + 1;
  }
  return "\\\\" + pieces[0] + "\\" + pieces[1];
}

// The key of a path that cannot be examined, from its text alone.
std::string text_volume_key(const std::filesystem::path& path) {
  const std::string text = utf8_lossy(path.native());
  std::string_view rest = text;
  // Both device prefixes are four bytes, so "\\?\C:\x" continues as "C:\x".
  if (rest.starts_with("\\\\?\\") || rest.starts_with("\\\\.\\")) rest.remove_prefix(4);
  if (rest.size() < 2) return "/";
  if (rest.size() >= 4 && starts_with_ascii_ci(rest, "unc\\")) return share_key(rest.substr(4));
  if (is_ascii_letter(rest[0]) && rest[1] == ':') {
    // Clearing bit 0x20 upper-cases an ASCII letter, so "c:" and "C:" share the key "C:\".
    return std::string(1, static_cast<char>(rest[0] & ~0x20)) + ":\\";
  }
  if (rest.starts_with("\\\\") || rest.starts_with("//")) return share_key(rest.substr(2));
  if (rest.starts_with(kVolumesPrefix)) {
    const std::string_view after = rest.substr(kVolumesPrefix.size());
    const std::string_view name = after.substr(0, after.find('/'));
    if (name.empty()) return "/";
    return std::string(kVolumesPrefix) + std::string(name);
  }
  return "/";
}

}  // namespace

BudgetGuard& BudgetGuard::operator=(BudgetGuard&& other) noexcept {
  if (this != &other) {
    // The old reservation is given back first. The source keeps bytes_ but loses its budget, so
    // its destructor releases nothing.
    release();
    budget_ = std::move(other.budget_);
    bytes_ = other.bytes_;
  }
  return *this;
}

void BudgetGuard::release() {
  if (!budget_) return;
  {
    std::lock_guard lock(budget_->mutex);
    budget_->in_use = bytes_ > budget_->in_use ? 0 : budget_->in_use - bytes_;
    budget_->released.notify_all();
  }
  // With the budget gone, later calls, the destructor's included, return at the first check.
  budget_.reset();
}

std::string volume_key(const std::filesystem::path& path) {
  struct stat st {};
  // The whole device number: Linux's is 64 bits wide, and cutting it could
  // give two disks one key.
  if (::stat(path.c_str(), &st) == 0) return "dev:" + std::to_string(static_cast<uint64_t>(st.st_dev));
  return text_volume_key(path);
}

std::shared_ptr<std::mutex> volume_lock_for(VolumeContext& context, const std::string& key) {
  auto& entry = context.locks[key];
  if (!entry) entry = std::make_shared<std::mutex>();
  return entry;
}

VolumeLock lock_volume(VolumeContext& context, const std::filesystem::path& path) {
  const std::string key = volume_key(path);
  std::shared_ptr<std::mutex> lock;
  {
    std::lock_guard map_lock(context.locks_mutex);
    // The map's mutex ends with this block, before VolumeLock's constructor waits on the volume
    // mutex. A busy disk therefore never blocks lookups for other volumes.
    lock = volume_lock_for(context, key);
  }
  memory::OwnWait disk_time;  // another request's read, not this peer, holds it up
  return VolumeLock(std::move(lock));
}

Result<std::string> read_on_volume(VolumeContext& context, const std::filesystem::path& path, FollowLinks links) {
  VolumeLock lock = lock_volume(context, path);
  return context.reader(path, links);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, FollowLinks links) {
  return read_file(path, links);
}

BudgetGuard acquire_budget(const std::shared_ptr<ByteBudget>& budget, uint64_t bytes) {
  const auto deadline = std::chrono::steady_clock::now() + budget->timeout;
  memory::OwnWait budget_time;
  std::unique_lock lock(budget->mutex);
  for (;;) {
    // in_use == 0 admits a lone request larger than the whole capacity. The second test uses
    // subtraction so it cannot overflow: capacity 100, in_use 70 and bytes 40 give 70 <= 60, which
    // is false, so the caller waits.
    const bool fits = budget->in_use == 0 || (bytes <= budget->capacity && budget->in_use <= budget->capacity - bytes);
    if (fits || std::chrono::steady_clock::now() >= deadline) break;
    // Spurious or unrelated wake-ups loop back to the fit test. After the deadline the loop ends
    // and the bytes are admitted regardless.
    budget->released.wait_until(lock, deadline);
  }
  // Saturating: an over-committed count never wraps.
  budget->in_use = bytes > UINT64_MAX - budget->in_use ? UINT64_MAX : budget->in_use + bytes;
  return BudgetGuard(budget, bytes);
}

void release_budget(BudgetGuard& guard) { guard.release(); }

}  // namespace velumora::photos
