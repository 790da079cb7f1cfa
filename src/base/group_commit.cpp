#include "base/group_commit.h"

#include <cassert>
#include <exception>

namespace velumora {
namespace {

Error failure_of(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& e) {
    return Error{"io", std::string("save failed: ") + e.what()};
  } catch (...) {
    return Error{"io", "save failed"};
  }
}

}  // namespace

std::shared_ptr<GroupCommit::Batch> GroupCommit::join(unsigned demands) {
  if (!queued_) queued_ = std::make_shared<Batch>();
  queued_->demands |= demands;
  ++queued_->changes;
  queued_changed_.notify_all();
  return queued_;
}

Result<void> GroupCommit::commit(std::unique_lock<std::mutex>& lock, const Snapshot& snapshot, unsigned demands) {
  const std::shared_ptr<Batch> batch = join(demands);
  ++batch->waiters;
  while (!batch->done) {
    if (!saving_) {
      // No save runs, so nobody has taken this batch yet: it is the queued one.
      assert(batch == queued_);
      save_queued(lock, snapshot);
      continue;
    }
    saved_.wait(lock);
  }
  return batch->result;
}

void GroupCommit::queue(std::unique_lock<std::mutex>& lock, const Snapshot& snapshot, unsigned demands) {
  join(demands);
  if (!saving_) save_queued(lock, snapshot);
}

void GroupCommit::save_queued(std::unique_lock<std::mutex>& lock, const Snapshot& snapshot) {
  // A thread saves a few batches nobody waits for after its own, not an
  // endless stream of them; what it leaves goes with the next save.
  constexpr int kMostSaves = 4;
  int saves = 0;
  do {
    saving_ = true;
    const std::shared_ptr<Batch> batch = std::move(queued_);
    Result<void> result;
    try {
      Write write = snapshot(batch->demands);
      lock.unlock();
      try {
        result = write();
      } catch (...) {
        result = failure_of(std::current_exception());
      }
      lock.lock();
    } catch (...) {
      // The snapshot threw under the lock, which is still held.
      result = failure_of(std::current_exception());
    }
    batch->result = std::move(result);
    batch->done = true;
    saving_ = false;
    saved_.notify_all();
    // Changes queued meanwhile that nobody waits for would otherwise wait
    // for the next change to be saved.
  } while (queued_ && queued_->waiters == 0 && ++saves < kMostSaves);
}

void GroupCommit::wait_for_queued(std::unique_lock<std::mutex>& lock, size_t count) {
  queued_changed_.wait(lock, [&] { return queued_ && queued_->changes >= count; });
}

}  // namespace velumora
