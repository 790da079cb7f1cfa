/*
 * Tests for ThreadPool, with worker counts of 1, 2 and 16. map and map_n must return results in
 * item order, and for_ranges must split a total into contiguous, balanced pieces. Items must run
 * only on the pool's named worker threads, and concurrent callers must each get their own results.
 * When several items throw, the lowest-index exception must reach the caller after every item ran;
 * calling back into the same pool must throw logic_error; and the process-wide pool must install
 * once. Tasks identify their thread through gettid and the kernel's /proc comm name.
 */
#include "pool/thread_pool.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <fstream>
#include <latch>
#include <map>
#include <new>
#include <numeric>
#include <set>
#include <span>
#include <stdexcept>
#include <thread>

#include "base/thread_name.h"

namespace velumora::pool {
namespace {

// The kernel thread id names this thread's /proc/self/task entry and tells workers apart from the
// calling thread.
pid_t current_tid() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The name the kernel holds for a thread of this process.
std::string kernel_thread_name(pid_t tid) {
  // comm holds the kernel's name for the thread. getline drops its trailing newline and leaves the
  // name empty if the file cannot be read.
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// What a task records about the thread it ran on. kernel_name is later compared with
// os_thread_name(full_name).
struct WorkerSeen {
  pid_t tid;
  std::string kernel_name;
  std::string full_name;
};

WorkerSeen see_worker() {
  const pid_t tid = current_tid();
  return {tid, kernel_thread_name(tid), current_thread_name()};
}

// No default constructor: results must not need one.
struct Tagged {
  explicit Tagged(size_t v) : value(v) {}
  size_t value;
};

class ThreadPoolSizes : public ::testing::TestWithParam<size_t> {};

// A single worker, a small pool, and a pool larger than most of the item counts below.
INSTANTIATE_TEST_SUITE_P(Workers, ThreadPoolSizes, ::testing::Values(1, 2, 16));

TEST_P(ThreadPoolSizes, ReturnsResultsInItemOrder) {
  ThreadPool pool(GetParam());
  ASSERT_EQ(pool.size(), GetParam());
  // Counts cover empty input, one item, exactly one item per worker, one more than the workers, an
  // uneven multiple and a large count. With 2 workers that is 0, 1, 2, 3, 13 and 1000.
  for (const size_t n : {size_t{0}, size_t{1}, pool.size(), pool.size() + 1, 3 * pool.size() + 7, size_t{1000}}) {
    SCOPED_TRACE(n);
    std::vector<int> items(n);
    std::iota(items.begin(), items.end(), 0);

    // Mapping a span passes int&, so tasks can change items in place. The check that each item
    // became i + 1 shows each one was handled exactly once.
    const std::vector<std::string> text = pool.map(std::span(items), [](int& v) {
      v += 1;  // each item belongs to one worker, which may change it
      return std::to_string(v);
    });
    // map_n passes the index. Tagged can only be built from a value, so the pool must construct
    // each result in place.
    const std::vector<Tagged> tagged = pool.map_n(n, [](size_t i) { return Tagged(i * 7); });
    // vector<bool> packs neighbours into one word; concurrent writes would race.
    const std::vector<bool> odd = pool.map(items, [](int v) { return v % 2 == 1; });

    ASSERT_EQ(text.size(), n);
    ASSERT_EQ(tagged.size(), n);
    ASSERT_EQ(odd.size(), n);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(items[i], static_cast<int>(i) + 1);
      EXPECT_EQ(text[i], std::to_string(i + 1));
      EXPECT_EQ(tagged[i].value, i * 7);
      EXPECT_EQ(odd[i], (i + 1) % 2 == 1);
    }
  }
}

TEST_P(ThreadPoolSizes, RunsItemsOnlyOnItsNamedWorkers) {
  ThreadPool pool(GetParam());
  std::set<std::string> expected_names;
  for (size_t i = 0; i < pool.size(); ++i) {
    // "velumora-export-{i}" cut to 15 bytes with the index kept.
    expected_names.insert((i < 10 ? "velumora-expo-" : "velumora-exp-") + std::to_string(i));
  }

  // One item per worker, each holding its worker until all have started:
  // the items are then on size() distinct workers, so every worker is seen.
  std::latch all_started(static_cast<std::ptrdiff_t>(pool.size()));
  const auto first = pool.map_n(pool.size(), [&](size_t) {
    all_started.arrive_and_wait();
    return see_worker();
  });
  std::map<pid_t, std::string> workers;
  std::set<std::string> names;
  for (const auto& seen : first) {
    // The kernel name must be the form os_thread_name derives from the full name, which is longer
    // than the kernel's 15-byte limit.
    EXPECT_EQ(seen.kernel_name, os_thread_name(seen.full_name));
    EXPECT_TRUE(seen.full_name.starts_with("velumora-export-")) << seen.full_name;
    workers[seen.tid] = seen.kernel_name;
    names.insert(seen.kernel_name);
  }
  // Distinct thread ids equal the worker count only because the latch kept every item on its own
  // worker.
  EXPECT_EQ(workers.size(), pool.size());
  EXPECT_EQ(names, expected_names);

  // Later calls, with more items than workers, use only those same threads
  // (thread_local state in a task outlives the call) and never the caller.
  const pid_t caller = current_tid();
  for (int round = 0; round < 3; ++round) {
    // 4 * size + 3 items exceed the workers, so threads are reused. Mapping each tid to its first
    // kernel name checks that a reused thread is one of the pool's own threads.
    for (const auto& seen : pool.map_n(4 * pool.size() + 3, [](size_t) { return see_worker(); })) {
      EXPECT_NE(seen.tid, caller);
      ASSERT_TRUE(workers.contains(seen.tid)) << "item ran on a thread outside the pool";
      EXPECT_EQ(workers[seen.tid], seen.kernel_name);
    }
    // 100 split into 7 pieces must also stay off the caller's thread.
    pool.for_ranges(100, 7, [&](size_t, size_t) { EXPECT_NE(current_tid(), caller); });
  }
}

// A request for zero workers is raised to one, and that worker still runs items in order.
TEST(ThreadPool, ZeroWorkersMeansOne) {
  ThreadPool pool(0);
  EXPECT_EQ(pool.size(), 1u);
  EXPECT_EQ(pool.map_n(3, [](size_t i) { return i; }), (std::vector<size_t>{0, 1, 2}));
}

TEST(ThreadPool, RangesAreContiguousDisjointAndCoverTheTotal) {
  struct Case {
    size_t total;
    size_t pieces;
    size_t expected_calls;
  };
  // Pieces are never empty: 10 in 16 gives 10 calls, 7 in 0 gives one call and 0 in 4 gives none.
  // 17 in 5 gives pieces of 4, 4, 3, 3, 3, whose sizes differ by at most one.
  const Case cases[] = {
      {0, 4, 0},     {1, 4, 1},     {10, 1, 1},  {10, 3, 3},     {10, 10, 10},
      {10, 16, 10},  {7, 0, 1},     {17, 5, 5},  {1000, 16, 16}, {1001, 3, 3},
  };
  ThreadPool pool(3);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.total << " in " << c.pieces);
    std::mutex mutex;
    std::vector<std::pair<size_t, size_t>> calls;
    std::vector<std::atomic<int>> hits(c.total);
    pool.for_ranges(c.total, c.pieces, [&](size_t begin, size_t end) {
      // The bound on hits keeps a range ending past the total from writing out of bounds. Each
      // element is hit once only if the ranges are disjoint.
      for (size_t i = begin; i < end && i < hits.size(); ++i) hits[i].fetch_add(1);
      std::lock_guard lock(mutex);
      calls.emplace_back(begin, end);
    });

    ASSERT_EQ(calls.size(), c.expected_calls);
    // Pieces finish in any order; once sorted by begin, each must start where the previous one
    // ended.
    std::sort(calls.begin(), calls.end());
    size_t next = 0;
    size_t smallest = c.total;
    size_t largest = 0;
    for (const auto& [begin, end] : calls) {
      EXPECT_EQ(begin, next);
      EXPECT_LT(begin, end);
      smallest = std::min(smallest, end - begin);
      largest = std::max(largest, end - begin);
      next = end;
    }
    EXPECT_EQ(next, c.total);
    if (!calls.empty()) {
      EXPECT_LE(largest - smallest, 1u) << "pieces are unbalanced";
    }
    for (size_t i = 0; i < c.total; ++i) EXPECT_EQ(hits[i].load(), 1) << "element " << i;
  }
}

// 96 callers share 4 workers. Each caller's count varies from 1 to 40 (caller 3 in round 2 asks
// for 24), and results encode c * 1000 + i, so an answer delivered to the wrong caller or in the
// wrong order is counted.
TEST(ThreadPool, ConcurrentCallersEachGetTheirOwnResults) {
  constexpr size_t kCallers = 96;
  constexpr size_t kRounds = 5;
  ThreadPool pool(4);
  // Each counter is written only by its own caller thread and read after every join.
  std::array<std::atomic<size_t>, kCallers> wrong{};
  std::vector<std::thread> callers;
  for (size_t c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (size_t round = 0; round < kRounds; ++round) {
        const size_t n = 1 + (c * 7 + round) % 40;
        const auto out = pool.map_n(n, [c](size_t i) { return c * 1000 + i; });
        if (out.size() != n) ++wrong[c];
        for (size_t i = 0; i < out.size(); ++i) {
          if (out[i] != c * 1000 + i) ++wrong[c];
        }
      }
    });
  }
  for (auto& t : callers) t.join();
  for (size_t c = 0; c < kCallers; ++c) EXPECT_EQ(wrong[c].load(), 0u) << "caller " << c;
}

TEST(ThreadPool, LowestFailingItemsExceptionReachesTheCallerAfterAllItemsRan) {
  ThreadPool pool(4);
  // Repeated because which worker reaches items 5 and 13 first varies between runs.
  for (int attempt = 0; attempt < 10; ++attempt) {
    std::atomic<int> ran{0};
    // Item 5 throws only after item 13 is throwing, so the exception chosen
    // by time would be item 13's.
    std::latch thirteen_throwing(1);
    const auto task = [&](size_t i) {
      ++ran;
      if (i == 13) {
        thirteen_throwing.count_down();
        throw std::runtime_error("item 13");
      }
      if (i == 5) {
        thirteen_throwing.wait();
        throw std::bad_alloc();
      }
      return i;
    };
    // bad_alloc comes from item 5, the lower index, even though item 13 threw earlier. ran == 20
    // shows the remaining items still ran after both failures.
    EXPECT_THROW(pool.map_n(20, task), std::bad_alloc);
    EXPECT_EQ(ran.load(), 20);
  }
  // The pool stays usable after a failed call.
  EXPECT_EQ(pool.map_n(5, [](size_t i) { return i * i; }), (std::vector<size_t>{0, 1, 4, 9, 16}));
}

TEST(ThreadPool, CallingBackIntoTheSamePoolIsRefused) {
  ThreadPool pool(2);
  ThreadPool other(1);
  // The nested map_n on a worker of the same pool throws logic_error, which propagates out of the
  // outer call.
  EXPECT_THROW(pool.map_n(3, [&](size_t) { return pool.map_n(1, [](size_t i) { return i; }).size(); }),
               std::logic_error);
  // A worker of one pool may still use another.
  EXPECT_EQ(pool.map_n(2, [&](size_t i) { return other.map_n(i + 1, [](size_t j) { return j; }).size(); }),
            (std::vector<size_t>{1, 2}));
}

// The only test that touches the process-wide pool.
TEST(ProcessPool, IsInstalledOnce) {
  // Other tests of this process (start-up) may have installed it already.
  const bool first = process_pool() == nullptr;
  // Installation reports true only when it actually installed the pool.
  EXPECT_EQ(install_process_pool(3), first);
  ThreadPool* installed = process_pool();
  ASSERT_NE(installed, nullptr);
  const size_t size = installed->size();
  if (first) {
    EXPECT_EQ(size, 3u);
  }
  // A second install with another size is refused and leaves the installed pool and its size
  // unchanged.
  EXPECT_FALSE(install_process_pool(5));
  EXPECT_EQ(process_pool(), installed);
  EXPECT_EQ(installed->size(), size);
}

}  // namespace
}  // namespace velumora::pool
