// Group commit on its own: a record of one number, saved into a list of the
// values written, with a write that can be held.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>

#include "base/group_commit.h"

namespace velumora {
namespace {

struct Record {
  std::mutex mutex;
  int value = 0;
  GroupCommit commits;

  // Written values, and a gate that holds writes while closed.
  std::mutex write_mutex;
  std::condition_variable write_changed;
  std::vector<int> written;
  bool gate_open = true;
  bool writing = false;

  GroupCommit::Snapshot snapshot() {
    return [this](unsigned) -> GroupCommit::Write {
      const int taken = value;
      return [this, taken] {
        std::unique_lock lock(write_mutex);
        writing = true;
        write_changed.notify_all();
        write_changed.wait(lock, [&] { return gate_open; });
        writing = false;
        written.push_back(taken);
        return Result<void>();
      };
    };
  }
  void set(int v, bool wait) {
    std::unique_lock lock(mutex);
    value = v;
    if (wait) {
      (void)commits.commit(lock, snapshot());
    } else {
      commits.queue(lock, snapshot());
    }
  }
  void close_gate() {
    std::lock_guard lock(write_mutex);
    gate_open = false;
  }
  void wait_until_writing() {
    std::unique_lock lock(write_mutex);
    write_changed.wait(lock, [&] { return writing; });
  }
  void open_gate() {
    {
      std::lock_guard lock(write_mutex);
      gate_open = true;
    }
    write_changed.notify_all();
  }
};

TEST(GroupCommit, AChangeNobodyWaitsForIsSavedByTheRunningSaver) {
  Record record;
  record.close_gate();
  auto first = std::async(std::launch::async, [&] { record.set(1, true); });
  record.wait_until_writing();
  // Returns at once although a save runs: the saver takes it over.
  record.set(2, false);
  record.set(3, false);
  record.open_gate();
  first.get();
  // The saver wrote both queued changes in one save before it returned.
  EXPECT_EQ(record.written, (std::vector<int>{1, 3}));
}

TEST(GroupCommit, WithoutASaveRunningTheChangeIsSavedBeforeTheCallReturns) {
  Record record;
  record.set(4, false);
  EXPECT_EQ(record.written, std::vector<int>{4});
  record.set(5, true);
  EXPECT_EQ(record.written, (std::vector<int>{4, 5}));
}

}  // namespace
}  // namespace velumora
