#pragma once

// Waiting in tests. A test waits on a signal: a pipe, a condition variable, a counter another
// thread raises, a process that ends. `eventually` is the one place a test polls, for a state that
// no signal announces (a file another process writes, a counter of another program), always with a
// limit; `pace` is the one place a test sleeps, and only as part of what it does (the frame pace of
// a fake source, the delay of a slow peer), never to let something happen.

#include <chrono>
#include <utility>

namespace kyv::test {

namespace detail {
void poll_step(std::chrono::milliseconds step);
}  // namespace detail

// Whether `holds()` comes true within `limit`, looked at every `step` and once more at the limit.
// The limit only keeps a fault from hanging the test: choose it generous. A predicate that costs
// the other side work (a connection to a server) takes a longer step.
template <class Predicate>
bool eventually(Predicate&& holds, std::chrono::milliseconds limit,
                std::chrono::milliseconds step = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (holds()) return true;
    detail::poll_step(step);
  }
  return static_cast<bool>(holds());
}

// Lets `period` pass as part of what the test does.
void pace(std::chrono::nanoseconds period);
// Lets time pass until `when`, as part of what the test does (a source that keeps a steady pace).
void pace_until(std::chrono::steady_clock::time_point when);

}  // namespace kyv::test
