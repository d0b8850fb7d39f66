// Main-thread tasks: results pass up through awaits, and cancellation reaches the innermost sleep.

#include <gtest/gtest.h>

#include "core/base/task.hpp"
#include "task_support.hpp"

namespace kyv::launcher {
namespace {

using namespace std::chrono_literals;

Task<int> doubled(int value) {
  co_await sleepFor(1ms);
  co_return value * 2;
}

Task<int> sum() {
  const int a = co_await doubled(1);
  const int b = co_await doubled(20);
  co_return a + b;
}

// Sleeps until cancelled; says how many sleeps ran their time and whether an uncancellable one did.
Task<std::pair<int, bool>> sleepUntilCancelled() {
  int elapsed = 0;
  while (co_await sleepFor(1h)) ++elapsed;
  const bool graceKept = co_await sleepFor(1ms, Sleep::Kind::uncancellable);
  co_return std::pair(elapsed, graceKept);
}

Task<std::pair<int, bool>> nested() {
  co_return co_await sleepUntilCancelled();
}

TEST(Task, ResultsPassUpThroughAwaits) {
  EXPECT_EQ(testing::runTask(sum()), 42);
}

TEST(Task, CancellationEndsTheInnermostSleepAtOnce) {
  std::optional<std::pair<int, bool>> result;
  auto handle = startTask(nested(), std::function<void(std::pair<int, bool>)>([&](auto r) { result = r; }));
  EXPECT_FALSE(handle.finished());
  handle.cancel();
  EXPECT_FALSE(result) << "the sleep resumes from the event loop, not inside cancel()";
  ASSERT_TRUE(testing::runUntilWithin([&] { return result.has_value(); }));
  EXPECT_TRUE(handle.finished());
  EXPECT_EQ(*result, std::pair(0, true));
}

TEST(Task, CancellationHandlersRunOnceAndCanBeRemoved) {
  Cancellation cancellation;
  int first = 0, second = 0;
  cancellation.onCancel([&] { ++first; });
  const auto id = cancellation.onCancel([&] { ++second; });
  cancellation.removeHandler(id);
  cancellation.cancel();
  cancellation.cancel();
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 0);
  cancellation.onCancel([&] { ++second; });
  EXPECT_EQ(second, 1) << "a handler registered after cancel runs at once";
}

}  // namespace
}  // namespace kyv::launcher
