/*
 * Sleeps the calling thread: poll_step between eventually's looks, pace for a set period,
 * pace_until up to a steady-clock point.
 */
#include "kyv/test_support/eventually.hpp"

#include <thread>

namespace kyv::test {

namespace detail {

void poll_step(std::chrono::milliseconds step) {
  std::this_thread::sleep_for(step);
}

}  // namespace detail

void pace(std::chrono::nanoseconds period) {
  std::this_thread::sleep_for(period);
}

void pace_until(std::chrono::steady_clock::time_point when) {
  std::this_thread::sleep_until(when);
}

}  // namespace kyv::test
