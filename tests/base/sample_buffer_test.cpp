/*
 * Checks that a new SampleBuffer reads as all zeros, that moving one hands over the same memory
 * and leaves the source empty, and that size zero and copy_of on nothing both give empty buffers.
 */
#include "base/sample_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace velumora {
namespace {

TEST(SampleBuffer, StartsZeroFilledAndMovesItsMemory) {
  SampleBuffer<uint16_t> buffer(100000);
  ASSERT_EQ(buffer.size(), 100000u);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint16_t s) { return s == 0; }));

  const std::vector<uint16_t> values = {1, 0xBEEF, 3};
  SampleBuffer<uint16_t> copy = SampleBuffer<uint16_t>::copy_of(values);
  const uint16_t* memory = copy.data();
  SampleBuffer<uint16_t> moved = std::move(copy);
  EXPECT_EQ(moved.data(), memory);
  EXPECT_EQ(std::vector<uint16_t>(moved.begin(), moved.end()), values);
  EXPECT_TRUE(copy.empty());  // NOLINT: moved-from state is specified
  EXPECT_TRUE(SampleBuffer<uint8_t>(0).empty());
  EXPECT_TRUE(SampleBuffer<uint8_t>::copy_of({}).empty());
}

}  // namespace
}  // namespace velumora
