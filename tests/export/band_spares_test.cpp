// The registry's spare bands: exact-size takes, the byte cap (oldest go
// first) and the release of idle spares.
#include "export/band_spares.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "support/eventually.h"

namespace velumora::exporting {
namespace {

RgbBand band_of(uint8_t bits, size_t samples) {
  RgbBand band;
  band.bits = bits;
  if (bits == 8) {
    band.samples8 = SampleBuffer<uint8_t>(samples);
  } else {
    band.samples16 = SampleBuffer<uint16_t>(samples);
  }
  return band;
}

TEST(BandSpares, TakesOnlyASpareOfTheSameWidthAndSize) {
  BandSpares spares;
  spares.give_back(band_of(8, 300), 1);
  spares.give_back(band_of(16, 300), 1);
  EXPECT_EQ(spares.bytes(), 900u);
  struct Case {
    uint8_t bits;
    size_t samples;
    bool found;
  };
  const Case cases[] = {{8, 299, false}, {8, 301, false}, {16, 150, false}, {8, 300, true},
                        {8, 300, false},  // taken already
                        {16, 300, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.samples));
    const RgbBand taken = spares.take(c.bits, c.samples, 2);
    EXPECT_EQ(taken.sample_count(), c.found ? c.samples : 0u);
    if (c.found) {
      EXPECT_EQ(taken.bits, c.bits);
    }
  }
  EXPECT_EQ(spares.bytes(), 0u);
  spares.give_back(RgbBand{}, 2);  // nothing to keep
  EXPECT_EQ(spares.bytes(), 0u);
}

TEST(BandSpares, KeepsAtMostTheCapDroppingTheOldestFirst) {
  BandSpares spares;
  constexpr size_t kThird = kMaxSpareBandBytes / 3;
  spares.give_back(band_of(8, kThird), 1);
  spares.give_back(band_of(8, kThird - 1), 1);
  spares.give_back(band_of(8, kThird - 2), 1);
  ASSERT_EQ(spares.bytes(), kMaxSpareBandBytes - 4);
  spares.give_back(band_of(8, 4), 1);  // exactly the cap: all kept
  EXPECT_EQ(spares.bytes(), kMaxSpareBandBytes);
  EXPECT_EQ(spares.take(8, 4, 1).sample_count(), 4u);
  spares.give_back(band_of(8, 5), 1);  // over the cap: the oldest goes
  EXPECT_EQ(spares.bytes(), 2 * kThird - 3 + 5);
  EXPECT_EQ(spares.take(8, kThird, 1).sample_count(), 0u);
  EXPECT_EQ(spares.take(8, kThird - 1, 1).sample_count(), kThird - 1);
  spares.give_back(band_of(8, kMaxSpareBandBytes + 1), 1);  // never kept
  EXPECT_EQ(spares.bytes(), kThird - 2 + 5);
}

TEST(BandSpares, ReleasesSparesIdleForLongerThanTheIdleTime) {
  BandSpares spares;
  spares.give_back(band_of(8, 10), 100);
  spares.give_back(band_of(8, 20), 105);
  spares.release_idle(100 + kSpareIdleSeconds);  // exactly the idle time: kept
  EXPECT_EQ(spares.bytes(), 30u);
  EXPECT_EQ(spares.take(8, 20, 100 + kSpareIdleSeconds + 1).sample_count(), 20u);  // the first went before
  EXPECT_EQ(spares.bytes(), 0u);
  spares.give_back(band_of(8, 10), 200);
  spares.give_back(band_of(8, 20), 200 + kSpareIdleSeconds + 1);  // a give releases idle ones too
  EXPECT_EQ(spares.bytes(), 20u);
}

TEST(BandSpares, PixelBuffersServeUpToTwiceWhatTheyHeldAndSmallOnesAreNotKept) {
  BandSpares spares;
  spares.give_back_pixels(std::string(kMinSparePixelBytes - 1, 'x'), 1);
  EXPECT_EQ(spares.bytes(), 0u);

  constexpr size_t kHeld = size_t{2} << 20;
  std::string pixels;
  pixels.reserve(3 * kHeld);  // capacity never touched counts for nothing
  pixels.assign(kHeld, 'x');
  const size_t capacity = pixels.capacity();
  const char* memory = pixels.data();
  spares.give_back_pixels(std::move(pixels), 1);
  spares.give_back(band_of(8, kHeld), 1);  // a band of the same bytes is not a pixel buffer
  EXPECT_EQ(spares.bytes(), 2 * kHeld);
  struct Case {
    size_t bytes;
    bool found;
  };
  const Case cases[] = {{capacity + 1, false}, {kHeld / 2 - 1, false}, {kHeld / 2, true}, {kHeld, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    std::string taken = spares.take_pixels(c.bytes, 2);
    EXPECT_TRUE(taken.empty());  // emptied, whatever it held
    EXPECT_EQ(taken.data() == memory, c.found);
  }
  EXPECT_EQ(spares.bytes(), kHeld);  // the band
  EXPECT_EQ(spares.take(8, kHeld, 2).sample_count(), kHeld);
  EXPECT_EQ(spares.bytes(), 0u);
}

// Threads of this process named `name`.
size_t threads_named(const std::string& name) {
  size_t count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

using test::eventually;

TEST(BandSpares, WithAClockIdleSparesGoWithoutAnotherCallAndTheThreadEnds) {
  std::atomic<uint64_t> now{1};
  constexpr auto kTick = std::chrono::milliseconds(20);
  BandSpares spares([&] { return now.load(); }, kTick);
  EXPECT_EQ(threads_named("velumora-spares"), 0u);
  spares.give_back(band_of(8, 300), 1);
  spares.give_back(band_of(8, 400), 1);
  EXPECT_TRUE(eventually([&] { return threads_named("velumora-spares") == 1; }));
  // Not idle yet: the thread's ticks keep them.
  std::this_thread::sleep_for(10 * kTick);
  EXPECT_EQ(spares.bytes(), 700u);
  now = 1 + kSpareIdleSeconds + 1;
  EXPECT_TRUE(eventually([&] { return spares.bytes() == 0; }));
  EXPECT_TRUE(eventually([&] { return threads_named("velumora-spares") == 0; }));
  // Kept again: a thread starts again.
  spares.give_back(band_of(8, 300), now);
  EXPECT_TRUE(eventually([&] { return threads_named("velumora-spares") == 1; }));
  EXPECT_EQ(spares.take(8, 300, now).sample_count(), 300u);
  EXPECT_TRUE(eventually([&] { return threads_named("velumora-spares") == 0; }));
}

// With a tick of an hour, a destructor that waited for the thread's next
// tick would take an hour.
TEST(BandSpares, DestroyingThemEndsTheirThreadAtOnce) {
  std::optional<BandSpares> spares;
  spares.emplace([] { return uint64_t{1}; }, std::chrono::hours(1));
  spares->give_back(band_of(8, 300), 1);
  ASSERT_TRUE(eventually([&] { return threads_named("velumora-spares") == 1; }));
  const auto start = std::chrono::steady_clock::now();
  spares.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
  EXPECT_EQ(threads_named("velumora-spares"), 0u);
}

}  // namespace
}  // namespace velumora::exporting
