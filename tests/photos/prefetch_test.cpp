// The read-ahead queue and its workers, driven through a reader at the
// volume context's seam that the test lets finish one read at a time.
// Paths are missing files, so their volume keys come from their text:
// "/a/..." is on the volume "/", "/Volumes/B/..." on "/Volumes/B".
#include "photos/prefetch.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "photos/prefetch_worker.h"
#include "photos/state.h"
#include "support/eventually.h"
#include "support/own_data_files.h"

namespace velumora::photos {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using test::eventually;

// A file reader whose reads start at once and finish when the test says:
// read number i (in start order) returns once more than i reads were let
// through, or at once after open(). The bytes of a path are set per path
// (default: the path itself); paths in `failing` fail.
class ControlledReader {
 public:
  FileReader reader() {
    return [this](const std::filesystem::path& path, FollowLinks) -> Result<std::string> {
      std::unique_lock lock(mutex_);
      const size_t number = started_.size();
      started_.push_back(path.string());
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_ || let_through_ > number; });
      if (failing_.contains(path.string())) return fail("io", "read failed");
      const auto found = content_.find(path.string());
      return found == content_.end() ? path.string() : found->second;
    };
  }

  void let_through(size_t reads) {
    std::lock_guard lock(mutex_);
    let_through_ += reads;
    changed_.notify_all();
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void set_content(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    content_[path] = std::move(bytes);
  }
  void set_failing(const std::string& path) {
    std::lock_guard lock(mutex_);
    failing_.insert(path);
  }
  // The paths whose reads started, in order.
  std::vector<std::string> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  bool wait_started(size_t count, std::chrono::milliseconds limit = 60s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return started_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> started_;
  size_t let_through_ = 0;
  bool open_ = false;
  std::map<std::string, std::string> content_;
  std::set<std::string> failing_;
};

std::string id_of(int n) {
  char text[32];
  std::snprintf(text, sizeof text, "p_%024d", n);
  return text;
}

std::string path_of(int n) { return "/a/" + std::to_string(n) + ".jpg"; }

class PrefetchTest : public ::testing::Test {
 protected:
  // Read-ahead with short polls, so that every test runs in milliseconds; a
  // taker waits for a read in flight as long as any test may take.
  PrefetchConfig quick_config(uint64_t budget = 1 << 20) {
    PrefetchConfig config;
    config.budget = budget;
    config.take_wait = 60s;
    config.idle = 1h;
    config.poll = 10ms;
    return config;
  }

  void SetUp() override { make_state(quick_config()); }

  void TearDown() override {
    reader_.open();  // no worker stays stuck in a read
    stop_and_wait();
  }

  void make_state(const PrefetchConfig& config) {
    volumes_ = std::make_shared<VolumeContext>(reader_.reader(), std::make_shared<ByteBudget>(config.budget));
    photos_.volumes = volumes_;
    photos_.prefetch = PrefetchHandle(std::make_shared<PrefetchState>(volumes_, config));
  }

  // A record of `size` bytes under id_of(n) at `path` (default path_of(n)).
  void add(int n, uint64_t size, std::string path = {}) {
    photos_.index.records[id_of(n)] = Record{path.empty() ? path_of(n) : path, false, "x", size, 0};
  }

  uint64_t enqueue(const std::vector<int>& numbers) {
    std::vector<std::string> ids;
    for (int n : numbers) ids.push_back(id_of(n));
    return enqueue_prefetch(photos_, ids);
  }

  PrefetchState& state() { return *photos_.prefetch.state(); }

  template <class T>
  T locked(const std::function<T(PrefetchState&)>& look) {
    std::lock_guard lock(state().mutex);
    return look(state());
  }
  uint64_t held() {
    return locked<uint64_t>([](PrefetchState& s) { return s.held; });
  }
  ItemState item_state(int n) {
    return locked<ItemState>([n](PrefetchState& s) { return s.items.at(s.by_id.at(id_of(n))).state; });
  }

  // Stops the read-ahead and waits until every worker let go of it.
  // Answers how long that took.
  Clock::duration stop_and_wait() {
    std::weak_ptr<PrefetchState> watched = photos_.prefetch.state();
    const auto start = Clock::now();
    photos_.prefetch = PrefetchHandle();
    EXPECT_TRUE(eventually([&] { return watched.expired(); })) << "a worker did not end";
    return Clock::now() - start;
  }

  ControlledReader reader_;
  std::shared_ptr<VolumeContext> volumes_;
  PhotoState photos_{test::own_data_files()};
};

TEST_F(PrefetchTest, ReadsTheWindowAheadOfTheCursorAndMovesOnWhenTheFrontIsTaken) {
  std::vector<int> numbers;
  for (int n = 0; n < 30; ++n) {
    add(n, 10);
    numbers.push_back(n);
  }
  ASSERT_EQ(enqueue(numbers), 30u);
  reader_.open();
  ASSERT_TRUE(reader_.wait_started(24));
  std::this_thread::sleep_for(100ms);  // ten polls: nothing further
  std::vector<std::string> expected;
  for (int n = 0; n < 24; ++n) expected.push_back(path_of(n));
  EXPECT_EQ(reader_.started(), expected);

  ASSERT_TRUE(eventually([&] { return item_state(23) == ItemState::kReady; }));
  std::optional<Prefetched> first = take_prefetched(state(), id_of(0));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->bytes, path_of(0));
  EXPECT_EQ(first->reservation.bytes(), path_of(0).size());
  ASSERT_TRUE(reader_.wait_started(25));
  EXPECT_EQ(reader_.started().back(), path_of(24));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(reader_.started().size(), 25u);
}

TEST_F(PrefetchTest, AWorkerWhoseFirstItemLiesPastTheWindowWaitsForTheCursor) {
  // Items 0-29 on "/", 30 and 31 on "/Volumes/B": the second worker may read
  // item 30 only once the cursor passes 6.
  std::vector<int> numbers;
  for (int n = 0; n < 32; ++n) {
    add(n, 10, n < 30 ? path_of(n) : "/Volumes/B/" + std::to_string(n) + ".jpg");
    numbers.push_back(n);
  }
  ASSERT_EQ(enqueue(numbers), 32u);
  reader_.open();
  ASSERT_TRUE(reader_.wait_started(24));
  for (int n = 0; n < 6; ++n) {
    ASSERT_TRUE(eventually([&] { return item_state(n) == ItemState::kReady; }));
    ASSERT_TRUE(take_prefetched(state(), id_of(n)));
  }
  ASSERT_TRUE(reader_.wait_started(30));  // the first worker moved its window up to 29
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(locked<size_t>([](PrefetchState& s) { return s.cursor; }), 6u);
  EXPECT_EQ(item_state(30), ItemState::kPending);

  ASSERT_TRUE(take_prefetched(state(), id_of(6)));  // cursor 7: 30 < 7 + 24
  ASSERT_TRUE(eventually([&] { return item_state(30) == ItemState::kReady; }));
  EXPECT_EQ(item_state(31), ItemState::kPending);  // 31 waits for the cursor to pass 7
}

TEST_F(PrefetchTest, RepeatedUnknownAndOversizedIdsAreNotQueued) {
  make_state(quick_config(100));
  add(1, 5);
  add(2, 100);  // exactly the budget: kept
  add(3, 101);  // over it: skipped
  struct Case {
    std::vector<int> numbers;
    uint64_t queued;
  };
  const Case cases[] = {
      {{1, 2, 1}, 2}, {{1, 1, 1}, 1}, {{3}, 0}, {{9, 1}, 1}, {{2, 3, 2, 1}, 2}, {{}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.numbers));
    EXPECT_EQ(enqueue(c.numbers), c.queued);
    EXPECT_EQ(locked<size_t>([](PrefetchState& s) { return s.items.size(); }), c.queued);
    EXPECT_EQ(locked<size_t>([](PrefetchState& s) { return s.by_id.size(); }), c.queued);
  }
}

TEST_F(PrefetchTest, HeldStaysWithinTheBudgetUntilReservationsAreReleased) {
  make_state(quick_config(100));
  add(0, 60);
  add(1, 40);  // 60 + 40 is exactly the budget
  add(2, 1);
  reader_.set_content(path_of(0), std::string(60, 'a'));
  reader_.set_content(path_of(1), std::string(40, 'b'));
  ASSERT_EQ(enqueue({0, 1, 2}), 3u);
  reader_.let_through(2);
  ASSERT_TRUE(reader_.wait_started(2));
  ASSERT_TRUE(eventually([&] { return item_state(1) == ItemState::kReady; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(reader_.started().size(), 2u);
  EXPECT_EQ(held(), 100u);

  // Taken bytes stay counted while their reservation lives.
  std::optional<Prefetched> taken = take_prefetched(state(), id_of(0));
  ASSERT_TRUE(taken);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(reader_.started().size(), 2u);
  EXPECT_EQ(held(), 100u);
  std::string bytes = std::move(taken->bytes);  // moving the bytes out keeps the reservation
  EXPECT_EQ(held(), 100u);
  release_reservation(taken->reservation);
  ASSERT_TRUE(reader_.wait_started(3));
  EXPECT_EQ(held(), 41u);  // item 1's 40 bytes and item 2's estimate while it is read
  reader_.let_through(1);
  ASSERT_TRUE(eventually([&] { return item_state(2) == ItemState::kReady; }));
  // The bytes actually read count, not the record's estimate.
  EXPECT_EQ(held(), 40u + path_of(2).size());
  taken->reservation.release();  // a second release does nothing
  EXPECT_EQ(held(), 40u + path_of(2).size());
}

TEST_F(PrefetchTest, AFailedReadIsDoneAndTheCursorPassesIt) {
  add(0, 10);
  add(1, 10);
  reader_.set_failing(path_of(0));
  ASSERT_EQ(enqueue({0, 1}), 2u);
  reader_.open();
  ASSERT_TRUE(eventually([&] { return item_state(1) == ItemState::kReady; }));
  EXPECT_EQ(item_state(0), ItemState::kDone);
  EXPECT_EQ(locked<size_t>([](PrefetchState& s) { return s.cursor; }), 1u);
  EXPECT_EQ(held(), path_of(1).size());
  EXPECT_FALSE(take_prefetched(state(), id_of(0)));
}

TEST_F(PrefetchTest, ANewEnqueueReplacesTheQueueAndStaleWorkChangesNothing) {
  add(0, 10);
  add(1, 10);
  add(2, 10);
  // A reservation of the first generation.
  ASSERT_EQ(enqueue({2}), 1u);
  reader_.let_through(1);
  ASSERT_TRUE(eventually([&] { return item_state(2) == ItemState::kReady; }));
  std::optional<Prefetched> old = take_prefetched(state(), id_of(2));
  ASSERT_TRUE(old);

  // A read in flight when the queue is replaced.
  ASSERT_EQ(enqueue({0}), 1u);
  ASSERT_TRUE(reader_.wait_started(2));
  EXPECT_EQ(held(), 10u);
  const uint64_t generation = locked<uint64_t>([](PrefetchState& s) { return s.generation; });
  ASSERT_EQ(enqueue({1}), 1u);
  EXPECT_EQ(locked<uint64_t>([](PrefetchState& s) { return s.generation; }), generation + 1);
  EXPECT_EQ(held(), 0u);
  EXPECT_FALSE(take_prefetched(state(), id_of(0)));  // no longer queued

  reader_.let_through(1);  // item 0's read ends: its bytes vanish
  ASSERT_TRUE(reader_.wait_started(3));
  EXPECT_EQ(reader_.started().back(), path_of(1));
  EXPECT_EQ(held(), 10u);  // only item 1's estimate
  old.reset();              // a reservation of an older generation
  EXPECT_EQ(held(), 10u);
  reader_.let_through(1);
  ASSERT_TRUE(eventually([&] { return item_state(1) == ItemState::kReady; }));
  EXPECT_EQ(held(), path_of(1).size());
}

TEST_F(PrefetchTest, TakingWaitsForAReadInFlightAndGivesUpAfterTheTakeWait) {
  add(0, 10);
  ASSERT_EQ(enqueue({0}), 1u);
  ASSERT_TRUE(reader_.wait_started(1));
  // The read settles while the taker waits: the taker gets the bytes.
  std::thread release_later([&] {
    std::this_thread::sleep_for(50ms);
    reader_.let_through(1);
  });
  std::optional<Prefetched> taken = take_prefetched(state(), id_of(0));
  release_later.join();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->bytes, path_of(0));

  // A read that outlasts take_wait: none after the wait, bytes dropped later.
  PrefetchConfig config = quick_config();
  config.take_wait = 80ms;
  make_state(config);
  ASSERT_EQ(enqueue({0}), 1u);
  ASSERT_TRUE(reader_.wait_started(2));
  const auto start = Clock::now();
  EXPECT_FALSE(take_prefetched(state(), id_of(0)));
  EXPECT_GE(Clock::now() - start, 80ms);
  EXPECT_EQ(item_state(0), ItemState::kDone);
  EXPECT_EQ(held(), 10u);  // the estimate, until the read ends
  reader_.let_through(1);
  ASSERT_TRUE(eventually([&] { return held() == 0; }));
  EXPECT_EQ(item_state(0), ItemState::kDone);
  EXPECT_FALSE(take_prefetched(state(), id_of(0)));
}

TEST_F(PrefetchTest, APendingItemTakenIsNeverRead) {
  for (int n = 0; n < 3; ++n) add(n, 10);
  ASSERT_EQ(enqueue({0, 1, 2}), 3u);
  ASSERT_TRUE(reader_.wait_started(1));  // the worker holds item 0
  EXPECT_FALSE(take_prefetched(state(), id_of(1)));
  EXPECT_EQ(item_state(1), ItemState::kDone);
  reader_.open();
  ASSERT_TRUE(eventually([&] { return item_state(2) == ItemState::kReady; }));
  EXPECT_EQ(reader_.started(), (std::vector<std::string>{path_of(0), path_of(2)}));
  EXPECT_FALSE(take_prefetched(state(), id_of(3)));  // never queued
}

TEST_F(PrefetchTest, AQueueLeftAloneForTheIdleTimeIsDroppedAndTheWorkersStay) {
  PrefetchConfig config = quick_config();
  config.idle = 100ms;
  make_state(config);
  add(0, 10);
  add(1, 10);
  ASSERT_EQ(enqueue({0, 1}), 2u);
  reader_.open();
  ASSERT_TRUE(reader_.wait_started(2));
  ASSERT_TRUE(eventually([&] { return locked<bool>([](PrefetchState& s) { return s.items.empty(); }); }));
  EXPECT_EQ(held(), 0u);
  EXPECT_EQ(locked<size_t>([](PrefetchState& s) { return s.workers.size(); }), 1u);
  // The same worker serves the next queue.
  ASSERT_EQ(enqueue({0}), 1u);
  ASSERT_TRUE(eventually([&] { return reader_.started().size() == 3; }));
  EXPECT_EQ(locked<size_t>([](PrefetchState& s) { return s.workers.size(); }), 1u);
}

// The OS names of this process's threads.
std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return names;
  while (const dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.insert(name);
  }
  ::closedir(dir);
  return names;
}

TEST_F(PrefetchTest, OneNamedWorkerPerVolumeKeyStartedWhenTheKeyIsFirstSeen) {
  EXPECT_EQ(prefetch_thread_name("dev:2049"), "velumora-prefetch-dev:2049");
  add(0, 1, "/Volumes/Card-1/a.jpg");
  add(1, 1, "/Volumes/Card-2/a.jpg");
  add(2, 1, "/Volumes/Card-1/b.jpg");
  reader_.open();
  ASSERT_EQ(enqueue({0}), 1u);
  ASSERT_TRUE(eventually([&] { return thread_names().count("/Volumes/Card-1") == 1; }));
  ASSERT_EQ(enqueue({2, 1}), 2u);
  ASSERT_TRUE(eventually([&] { return thread_names().count("/Volumes/Card-2") == 1; }));
  ASSERT_TRUE(eventually([&] { return item_state(1) == ItemState::kReady && item_state(2) == ItemState::kReady; }));
  EXPECT_EQ(thread_names().count("/Volumes/Card-1"), 1u);
  EXPECT_EQ(locked<std::set<std::string>>([](PrefetchState& s) { return s.workers; }),
            (std::set<std::string>{"/Volumes/Card-1", "/Volumes/Card-2"}));
}

TEST_F(PrefetchTest, DroppingTheStateStopsIdleAndReadingWorkers) {
  // A poll far longer than the test: only a stop that wakes the workers,
  // rather than waiting it out, ends them in time.
  PrefetchConfig config = quick_config();
  config.poll = 1h;
  make_state(config);
  add(0, 1);
  add(1, 1, "/Volumes/B/x.jpg");
  add(2, 1, "/Volumes/C/x.jpg");
  ASSERT_EQ(enqueue({0, 1}), 2u);
  reader_.let_through(2);
  ASSERT_TRUE(eventually([&] { return item_state(0) == ItemState::kReady && item_state(1) == ItemState::kReady; }));
  EXPECT_LT(stop_and_wait(), 30s);

  // A worker in the middle of a read ends right after it.
  make_state(config);
  ASSERT_EQ(enqueue({2}), 1u);
  ASSERT_TRUE(reader_.wait_started(3));
  std::weak_ptr<PrefetchState> watched = photos_.prefetch.state();
  photos_.prefetch = PrefetchHandle();
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(watched.expired());  // still reading
  const auto start = Clock::now();
  reader_.let_through(1);
  ASSERT_TRUE(eventually([&] { return watched.expired(); }));
  EXPECT_LT(Clock::now() - start, 30s);
  EXPECT_EQ(enqueue({0}), 0u);  // no read-ahead: nothing queued
}

}  // namespace
}  // namespace velumora::photos
