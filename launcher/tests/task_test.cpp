// Main-thread tasks: results pass up through awaits, and cancellation reaches the innermost sleep;
// a server's control command ends by itself, at its limit or on a cancellation.

#include <gtest/gtest.h>

#include "core/base/server_command.hpp"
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

// "sh -c <script>" as a server command. Named values, moved: GCC 12 destroys a coroutine's
// temporary argument twice.
Task<Result<int>> shell(const char* script, std::chrono::milliseconds limit, Sleep::Kind waits) {
  std::filesystem::path program("/bin/sh");
  std::vector<std::string> arguments{"-c", script};
  std::map<std::string, std::string> environment;
  return runServerCommand(std::move(program), std::move(arguments), std::move(environment), limit, waits);
}

TEST(ServerCommand, EndsByItselfAtItsLimitOrOnACancellation) {
  const auto exited = testing::runTask(shell("exit 3", 10s, Sleep::Kind::uncancellable));
  ASSERT_TRUE(exited);
  EXPECT_EQ(*exited, 3);

  // Killed at the limit: a command that is not would hold the task past runTask's minute.
  for (const auto waits : {Sleep::Kind::uncancellable, Sleep::Kind::cancellable}) {
    const auto overdue = testing::runTask(shell("sleep 120", 100ms, waits));
    ASSERT_FALSE(overdue);
    EXPECT_EQ(overdue.error().description(), "/bin/sh -c sleep 120 did not end within 1 s.");
  }

  // A cancellation ends only cancellable waits; uncancellable ones run to the limit.
  for (const auto waits : {Sleep::Kind::cancellable, Sleep::Kind::uncancellable}) {
    SCOPED_TRACE(waits == Sleep::Kind::cancellable ? "cancellable" : "uncancellable");
    auto result = std::make_shared<std::optional<Result<int>>>();
    const auto handle =
        startTask(shell("sleep 120", waits == Sleep::Kind::cancellable ? 60s : 100ms, waits),
                  std::function<void(Result<int>)>([result](auto ended) { *result = std::move(ended); }));
    handle.cancel();
    ASSERT_TRUE(testing::runUntilWithin([&] { return result->has_value(); }, 30s));
    ASSERT_FALSE(**result);
    EXPECT_EQ((**result).error().isCancellation(), waits == Sleep::Kind::cancellable);
  }
}

}  // namespace
}  // namespace kyv::launcher
