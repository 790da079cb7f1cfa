// The trimming of the allocator's free pages after a burst of budgeted work.
#include "memory/allocator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/eventually.h"
#include "support/fakes.h"

namespace velumora::test {
namespace {

using namespace std::chrono_literals;

TEST(IdleTrim, TrimsOnceAfterEachBurstAndNeverWithoutOne) {
  FakeClock clock;
  auto budget = memory::MemoryBudget::make(1 << 20, clock);
  memory::IdleTrim trim(budget, 20ms);
  // Quiet from the start: many quiet spells pass without a trim.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(trim.trims(), 0u);

  for (uint64_t burst = 1; burst <= 2; ++burst) {
    SCOPED_TRACE(burst);
    for (int i = 0; i < 10; ++i) {
      auto charge = budget->take(4096);
      ASSERT_TRUE(charge.ok());
    }
    EXPECT_TRUE(eventually([&] { return trim.trims() == burst; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(trim.trims(), burst);  // once per burst
  }
}

}  // namespace
}  // namespace velumora::test
