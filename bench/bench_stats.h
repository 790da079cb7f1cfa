// Timing for the benchmark programs: run a piece of work a number of rounds
// and keep the median with the spread (fastest..slowest), the figures every
// benchmark here reports. Single-threaded use by each benchmark's main.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace velumora::bench {

using Clock = std::chrono::steady_clock;

struct Spread {
  double median = 0, low = 0, high = 0;
};

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The median and the extremes of `samples`, which must not be empty.
inline Spread spread_of(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return {samples[samples.size() / 2], samples.front(), samples.back()};
}

// Seconds taken by `work` in each of `rounds` rounds (at least one).
inline Spread time_rounds(const std::function<void()>& work, int rounds) {
  std::vector<double> samples;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work();
    samples.push_back(seconds_since(start));
  }
  return spread_of(std::move(samples));
}

}  // namespace velumora::bench
