/*
 * Checks that Lifecycle starts as Created and that wait_for_stopping works as a pause that can be
 * cut short. It returns false after its full timeout while running, and true as soon as another
 * thread sets Stopping. Once already stopping, it returns true at once.
 */
#include "orvo/server_core/lifecycle.hpp"

#include <gtest/gtest.h>

#include <future>

namespace orvo_server_core {
namespace {

using namespace std::chrono_literals;
using orvo::LifecycleState;

TEST(Lifecycle, APauseEndsAsSoonAsTheContextStops) {
  Lifecycle lifecycle;
  EXPECT_EQ(lifecycle.get(), LifecycleState::Created);
  lifecycle.set(LifecycleState::Running);
  EXPECT_FALSE(lifecycle.wait_for_stopping(1ms)) << "a pause while running lasts its time";

  // A loop pausing for an hour is woken by the stop.
  auto paused = std::async(std::launch::async, [&] { return lifecycle.wait_for_stopping(1h); });
  // After 50 ms the hour-long wait must still be blocked, which proves it waits for the stop
  // rather than returning early.
  EXPECT_EQ(paused.wait_for(50ms), std::future_status::timeout);
  lifecycle.set(LifecycleState::Stopping);
  ASSERT_EQ(paused.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(paused.get());
  EXPECT_TRUE(lifecycle.wait_for_stopping(1h)) << "once stopping, no pause at all";
}

}  // namespace
}  // namespace orvo_server_core
