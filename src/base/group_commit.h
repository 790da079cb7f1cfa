// Saves of one data file shared by the changes that arrive while a save
// runs (group commit): a change is applied in memory at once, and its
// caller is answered when a save that includes it has finished. Saves run
// one at a time, each writing the whole state as it was when the save
// started, so the file always holds a state the record had at some moment,
// and a burst of changes costs one save for all that arrived during the
// previous one instead of one each.
//
// The owner (a record guarded by one mutex) keeps a GroupCommit under that
// same mutex. A request thread changes the record under the mutex and calls
// commit: when no save runs it becomes the saver, takes the snapshot under
// the mutex and writes it with the mutex released; otherwise it waits, and
// after the running save the first waiter to wake runs the next one, for
// everybody who changed the record meanwhile. No thread of its own.
//
//   std::unique_lock lock(record.mutex);
//   record.value = changed;
//   auto saved = record.commits.commit(lock, [&](unsigned) {
//     return GroupCommit::Write([text = text_of(record)] { return write(text); });
//   });
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "base/result.h"

namespace velumora {

class GroupCommit {
 public:
  // Writes what a snapshot took; runs with the owner's mutex released.
  using Write = std::function<Result<void>()>;
  // Runs under the owner's mutex when a save starts: takes the record's
  // state as it is then and answers the work that writes it. `demands` is
  // the union (bitwise or) of the demands of every change the save covers;
  // their meaning is the owner's.
  using Snapshot = std::function<Write(unsigned demands)>;

  GroupCommit() = default;
  GroupCommit(const GroupCommit&) = delete;
  GroupCommit& operator=(const GroupCommit&) = delete;

  // `lock` holds the owner's mutex and the caller's change is applied.
  // Waits until a save that covers the change has finished and answers that
  // save's result, which every change it covered answers alike: a failed
  // save fails exactly the changes it covered, and a change made after its
  // snapshot waits for the next save instead. The changes stay applied
  // either way. `snapshot` must take the owner's whole state (it may save
  // the changes of other callers too) and be the same for every caller.
  // The lock is held again on return; it is released while waiting and
  // while writing. A snapshot or write that throws fails its save as "io".
  Result<void> commit(std::unique_lock<std::mutex>& lock, const Snapshot& snapshot, unsigned demands = 0);

  // The same for a change whose caller need not wait for it and does not
  // learn the result: when no save runs, the caller saves at once (and
  // returns after it); otherwise it returns at once, and the running saver
  // saves the change next, unless a waiting caller does. (A saver that has
  // saved a few such batches in a row leaves the rest to the next change.)
  void queue(std::unique_lock<std::mutex>& lock, const Snapshot& snapshot, unsigned demands = 0);

  // For tests: blocks until at least `count` changes wait for the save
  // after the running one. `lock` holds the owner's mutex.
  void wait_for_queued(std::unique_lock<std::mutex>& lock, size_t count);

 private:
  // The changes one save covers.
  struct Batch {
    unsigned demands = 0;
    size_t changes = 0;
    size_t waiters = 0;  // callers of commit among the changes
    bool done = false;
    Result<void> result;
  };

  // The queued batch with the caller's change added.
  std::shared_ptr<Batch> join(unsigned demands);
  // Takes the queued batch and saves it, the lock released while writing;
  // then the next one too while nobody waits for it.
  void save_queued(std::unique_lock<std::mutex>& lock, const Snapshot& snapshot);

  std::shared_ptr<Batch> queued_;  // changes made since the running save's snapshot
  bool saving_ = false;
  std::condition_variable saved_;   // a save finished
  std::condition_variable queued_changed_;
};

}  // namespace velumora
