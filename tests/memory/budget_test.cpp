// The program's memory budget: arrival order, over-commit for a taker
// alone, the busy answer after the time-out (on an injected clock), caches
// that give way, and the marking of the wait as the program's own time.
#include "memory/budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "memory/own_wait.h"
#include "support/eventually.h"
#include "support/fakes.h"

namespace velumora::test {
namespace {

using memory::MemoryBudget;
using memory::MemoryCharge;
using namespace std::chrono_literals;

constexpr auto kGiveUp = 30000ms;

TEST(MemoryBudget, IsAQuarterOfTheUsableMemoryAndAtLeast256MiB) {
  constexpr uint64_t MiB = uint64_t{1} << 20;
  const struct {
    std::optional<uint64_t> usable;
    uint64_t budget;
  } cases[] = {
      {std::nullopt, 512 * MiB}, {0, 512 * MiB},           {512 * MiB, 256 * MiB},
      {1024 * MiB, 256 * MiB},   {2048 * MiB, 512 * MiB},  {24576 * MiB, 6144 * MiB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.usable.value_or(0));
    EXPECT_EQ(memory::program_budget_for(c.usable), c.budget);
  }
}

// Takes `bytes` on a thread of its own; the order of admission is recorded.
struct Taker {
  Taker(MemoryBudget& budget, uint64_t bytes, std::vector<int>& order, std::mutex& mutex, int name)
      : thread([&budget, bytes, &order, &mutex, name, this] {
          auto taken = budget.take(bytes);
          busy = !taken.ok();
          if (!taken) return;
          {
            std::lock_guard lock(mutex);
            order.push_back(name);
          }
          charge = std::move(*taken);
        }) {}
  std::thread thread;
  MemoryCharge charge;  // read after join
  bool busy = false;
};

TEST(MemoryBudget, TakersAreAdmittedInArrivalOrder) {
  FakeClock clock;
  auto budget = MemoryBudget::make(100, clock);
  auto held = budget->take(50);
  ASSERT_TRUE(held.ok());
  std::vector<int> order;
  std::mutex mutex;
  // 80 does not fit beside 50; 30 would, but waits behind it, and then does
  // not fit beside 80: only one of them can be admitted when 50 goes.
  Taker big(*budget, 80, order, mutex, 1);
  ASSERT_TRUE(budget->wait_for_waiters(1, kGiveUp));
  Taker small(*budget, 30, order, mutex, 2);
  ASSERT_TRUE(budget->wait_for_waiters(2, kGiveUp));
  EXPECT_EQ(budget->in_use(), 50u);

  held->release();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !order.empty();
  }));
  const int first = [&] {
    std::lock_guard lock(mutex);
    return order.front();
  }();
  EXPECT_EQ(first, 1);
  // The one admitted lets go, so that the other is admitted too.
  Taker& admitted = first == 1 ? big : small;
  Taker& waiting = first == 1 ? small : big;
  admitted.thread.join();
  admitted.charge.release();
  waiting.thread.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(budget->in_use(), 30u);
  EXPECT_EQ(budget->high_water(), 80u);
}

TEST(MemoryBudget, ATakerLargerThanTheBudgetRunsAlone) {
  FakeClock clock;
  auto budget = MemoryBudget::make(100, clock);
  auto huge = budget->take(150);  // nothing held: admitted at once
  ASSERT_TRUE(huge.ok());
  EXPECT_EQ(budget->in_use(), 150u);
  EXPECT_FALSE(budget->try_take(1).has_value());

  std::vector<int> order;
  std::mutex mutex;
  Taker later(*budget, 10, order, mutex, 1);
  ASSERT_TRUE(budget->wait_for_waiters(1, kGiveUp));
  huge->release();
  later.thread.join();
  EXPECT_EQ(order, std::vector<int>{1});
  EXPECT_EQ(budget->in_use(), 10u);
}

TEST(MemoryBudget, ATakerThatCannotHaveItsBytesInTimeIsBusyAndHoldsNothing) {
  FakeClock clock;
  auto budget = MemoryBudget::make(100, clock, 60s);
  auto held = budget->take(100);
  ASSERT_TRUE(held.ok());
  std::vector<int> order;
  std::mutex mutex;
  Taker late(*budget, 10, order, mutex, 1);
  ASSERT_TRUE(budget->wait_for_waiters(1, kGiveUp));
  clock.advance(59s);
  budget->wake_waiters();
  EXPECT_EQ(budget->waiting(), 1u);  // not yet: the waiter is still queued
  clock.advance(1s);
  budget->wake_waiters();
  late.thread.join();
  EXPECT_TRUE(late.busy);
  EXPECT_EQ(budget->in_use(), 100u);
  EXPECT_EQ(budget->waiting(), 0u);
}

TEST(MemoryBudget, TryTakeNeverWaitsNorJumpsTheQueue) {
  FakeClock clock;
  auto budget = MemoryBudget::make(100, clock);
  EXPECT_FALSE(budget->try_take(101).has_value());  // no over-commit for optional memory
  auto some = budget->try_take(60);
  ASSERT_TRUE(some.has_value());
  EXPECT_FALSE(budget->try_take(41).has_value());
  std::vector<int> order;
  std::mutex mutex;
  Taker waiting(*budget, 50, order, mutex, 1);
  ASSERT_TRUE(budget->wait_for_waiters(1, kGiveUp));
  EXPECT_FALSE(budget->try_take(10).has_value());  // would fit, but someone waits
  some->release();
  waiting.thread.join();
  EXPECT_EQ(budget->in_use(), 50u);
}

TEST(MemoryBudget, ReclaimersGiveWayBeforeATakerWaits) {
  FakeClock clock;
  auto budget = MemoryBudget::make(100, clock);
  std::optional<MemoryCharge> cached = budget->try_take(90);
  ASSERT_TRUE(cached.has_value());
  int calls = 0;
  {
    auto reclaimer = budget->add_reclaimer([&] {
      ++calls;
      cached.reset();
    });
    auto wanted = budget->take(50);  // admitted at once: the cache gave way
    ASSERT_TRUE(wanted.ok());
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(budget->in_use(), 50u);
    auto fits = budget->take(10);  // fits: nobody is asked
    EXPECT_EQ(calls, 1);
  }
  // Unregistered with its registration.
  auto held = budget->take(100);
  ASSERT_TRUE(held.ok());
  std::vector<int> order;
  std::mutex mutex;
  Taker taker(*budget, 1, order, mutex, 1);
  ASSERT_TRUE(budget->wait_for_waiters(1, kGiveUp));
  EXPECT_EQ(calls, 1);
  held->release();
  taker.thread.join();
}

TEST(MemoryBudget, ChargesShrinkJoinAndGiveBack) {
  FakeClock clock;
  auto budget = MemoryBudget::make(1000, clock);
  auto a = budget->take(300);
  auto b = budget->take(200);
  ASSERT_TRUE(a.ok() && b.ok());
  a->add(std::move(*b));
  EXPECT_EQ(a->bytes(), 500u);
  EXPECT_EQ(b->bytes(), 0u);
  a->shrink_to(120);
  EXPECT_EQ(budget->in_use(), 120u);
  a->shrink_to(400);  // never grows
  EXPECT_EQ(a->bytes(), 120u);
  MemoryCharge moved = std::move(*a);
  EXPECT_EQ(budget->in_use(), 120u);
  moved = MemoryCharge();
  EXPECT_EQ(budget->in_use(), 0u);
  EXPECT_EQ(budget->high_water(), 500u);
}

class RecordingObserver final : public memory::OwnWaitObserver {
 public:
  void own_wait_began() override { events.push_back("began"); }
  void own_wait_ended() override { events.push_back("ended"); }
  std::vector<std::string> events;
};

TEST(MemoryBudget, AWaitIsMarkedAsTheProgramsOwnTime) {
  FakeClock clock;
  auto budget = MemoryBudget::make(100, clock);
  auto held = budget->take(100);
  ASSERT_TRUE(held.ok());
  RecordingObserver observer;
  bool waiting_seen = false;
  std::thread taker([&] {
    memory::ObserveOwnWaits observing(observer);
    auto fits = budget->take(0);  // no wait: nothing told
    auto charge = budget->take(10);
    waiting_seen = !memory::is_waiting_on_own_resources();  // over after the take
  });
  ASSERT_TRUE(budget->wait_for_waiters(1, kGiveUp));
  held->release();
  taker.join();
  EXPECT_TRUE(waiting_seen);
  EXPECT_EQ(observer.events, (std::vector<std::string>{"began", "ended"}));
}

class AbandoningObserver final : public memory::OwnWaitObserver {
 public:
  void own_wait_began() override {}
  void own_wait_ended() override {}
  bool wait_abandoned() override { return abandoned.load(); }
  std::atomic<bool> abandoned{false};
};

TEST(MemoryBudget, AWaitNoLongerWantedGivesUpItsPlace) {
  FakeClock clock;  // never moves: only abandonment ends the wait
  auto budget = MemoryBudget::make(100, clock);
  auto held = budget->take(100);
  ASSERT_TRUE(held.ok());
  AbandoningObserver observer;
  bool busy = false;
  std::thread taker([&] {
    memory::ObserveOwnWaits observing(observer);
    busy = !budget->take(10).ok();
  });
  ASSERT_TRUE(budget->wait_for_waiters(1, kGiveUp));
  observer.abandoned = true;
  taker.join();  // within a second: waiters ask at least that often
  EXPECT_TRUE(busy);
  EXPECT_EQ(budget->waiting(), 0u);
  EXPECT_EQ(budget->in_use(), 100u);
}

}  // namespace
}  // namespace velumora::test
