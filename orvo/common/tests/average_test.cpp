/*
 * Tests SlidingWindowAverage: the constructor's first value counts as a sample, the window keeps
 * only the newest samples, retain trims it, and duration averages are exact and round down.
 */
#include "orvo/common/average.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono_literals;
using orvo::SlidingWindowAverage;

std::vector<float> contents(const SlidingWindowAverage<float>& w) {
  return {w.samples().begin(), w.samples().end()};
}

TEST(SlidingWindowAverage, KeepsTheNewestSamples) {
  SlidingWindowAverage<float> w(0.5f, 3);
  EXPECT_EQ(w.get_average(), 0.5f);
  for (float s : {1.0f, 1.5f, 2.0f}) w.submit_sample(s);
  EXPECT_EQ(contents(w), (std::vector<float>{1.0f, 1.5f, 2.0f}));
  EXPECT_EQ(w.get_average(), 1.5f);

  // A size of 0 still keeps one sample, the newest.
  SlidingWindowAverage<float> single(7.0f, 0);
  for (float s : {1.0f, 2.0f, 3.0f}) single.submit_sample(s);
  EXPECT_EQ(contents(single), std::vector<float>{3.0f});
}

TEST(SlidingWindowAverage, RetainKeepsAtMostTheNewest) {
  SlidingWindowAverage<float> w(0.0f, 10);
  for (int i = 1; i < 3; ++i) w.submit_sample(static_cast<float>(i));
  w.retain(5);
  // Three samples (the initial 0, then 1 and 2) are fewer than 5, so retain keeps them all.
  EXPECT_EQ(contents(w), (std::vector<float>{0, 1, 2}));
  for (int i = 3; i < 8; ++i) w.submit_sample(static_cast<float>(i));
  w.retain(5);
  // Of eight samples, retain(5) keeps 3 to 7.
  EXPECT_EQ(contents(w), (std::vector<float>{3, 4, 5, 6, 7}));
  w.retain(0);
  EXPECT_TRUE(w.samples().empty());
  EXPECT_EQ(w.get_average(), 0.0f);

  SlidingWindowAverage<std::chrono::nanoseconds> durations(5ns, 3);
  durations.retain(0);
  EXPECT_EQ(durations.get_average(), 0ns);  // an empty window must not divide by zero
}

TEST(SlidingWindowAverage, DurationsAverageExactlyAndRoundDown) {
  SlidingWindowAverage<std::chrono::nanoseconds> w(1s, 5);
  for (auto s : {1s, 1s, 1s}) w.submit_sample(s);
  w.submit_sample(2ns);
  EXPECT_EQ(w.get_average(), 800'000'000ns);  // 4,000,000,002 ns / 5

  // Sums beyond 64 bits of nanoseconds stay exact.
  SlidingWindowAverage<std::chrono::nanoseconds> big(std::chrono::nanoseconds::max(), 2);
  big.submit_sample(std::chrono::nanoseconds::max() - 1ns);
  // (max + max - 1 ns) / 2 is max - 0.5 ns, rounded down to max - 1 ns; the sum itself needs more
  // than 64 bits.
  EXPECT_EQ(big.get_average(), std::chrono::nanoseconds::max() - 1ns);
}

}  // namespace
