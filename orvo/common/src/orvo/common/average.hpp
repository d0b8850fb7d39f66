#pragma once

// Moving average over the newest samples (frame intervals, latencies). No lock: each window
// belongs to one owner.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace orvo {

template <class T>
class SlidingWindowAverage {
 public:
  // The window is never empty: it starts with the initial sample.
  SlidingWindowAverage(T initial, std::size_t max_history_size) : max_history_size_(max_history_size) {
    samples_.push_back(std::move(initial));
  }

  // Drops the oldest sample (one only) when the window is full, then appends. With a length of
  // 0 the window holds just the newest sample.
  void submit_sample(T sample) {
    if (samples_.size() >= max_history_size_) samples_.pop_front();
    samples_.push_back(std::move(sample));
  }

  // Keeps at most the newest `count` samples; a count of 0 empties the window, whose average is
  // then zero.
  void retain(std::size_t count) {
    while (samples_.size() > count) samples_.pop_front();
  }

  T get_average() const;

  const std::deque<T>& samples() const { return samples_; }
  std::size_t max_history_size() const { return max_history_size_; }

 private:
  std::deque<T> samples_;
  std::size_t max_history_size_;
};

// Summed in single precision from the oldest sample to the newest.
template <>
inline float SlidingWindowAverage<float>::get_average() const {
  if (samples_.empty()) return 0.0f;
  float sum = 0.0f;
  for (float s : samples_) sum += s;
  return sum / static_cast<float>(samples_.size());
}

// The exact sum divided by the count, rounded down to a whole nanosecond.
template <>
inline std::chrono::nanoseconds SlidingWindowAverage<std::chrono::nanoseconds>::get_average() const {
  if (samples_.empty()) return {};  // no division by zero
  __int128 sum = 0;                 // no overflow, however long the durations
  for (auto s : samples_) sum += s.count();
  const auto count = static_cast<std::uint32_t>(samples_.size());
  __int128 average = sum / count;
  if (sum < 0 && sum % count != 0) --average;  // floor, not truncation
  return std::chrono::nanoseconds(static_cast<std::int64_t>(average));
}

}  // namespace orvo
