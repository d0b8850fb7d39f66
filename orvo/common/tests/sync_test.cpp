#include "orvo/common/sync.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <latch>
#include <thread>
#include <vector>

#include "kyv/test_support/eventually.hpp"

namespace {

// Waiters and notifiers hand a turn around; each step is announced by exactly one notify_all,
// so a waiter that missed its notification would sleep forever. If that happens, the watchdog
// below wakes everyone with extra notifications and the test fails.
TEST(WaitRwlock, NoNotificationIsMissedUnderManyWaitersAndNotifiers) {
  constexpr int kWaiters = 8;
  constexpr int kNotifiers = 4;
  constexpr int kRounds = 300;
  std::shared_mutex lock;
  std::condition_variable_any condition;
  std::vector<int> seen(kWaiters, 0);  // under `lock`
  int round = 0;                       // under `lock`
  std::atomic<int> done{0};

  std::vector<std::thread> threads;
  for (int w = 0; w < kWaiters; ++w) {
    threads.emplace_back([&, w] {
      std::unique_lock guard(lock);
      while (true) {
        while (seen[w] == round) orvo::wait_rwlock(condition, guard);
        ASSERT_TRUE(guard.owns_lock());
        seen[w] = round;
        if (round == kRounds) break;
      }
      done.fetch_add(1);
    });
  }
  for (int n = 0; n < kNotifiers; ++n) {
    threads.emplace_back([&] {
      while (true) {
        {
          // The next round starts once every waiter has seen the current one.
          std::unique_lock guard(lock);
          if (round == kRounds) break;
          bool all_seen = true;
          for (int s : seen) all_seen &= s == round;
          if (!all_seen) {
            guard.unlock();
            std::this_thread::yield();
            continue;
          }
          ++round;
        }
        condition.notify_all();
      }
      done.fetch_add(1);
    });
  }

  auto all_done = [&] { return done.load() == kWaiters + kNotifiers; };
  const bool rescued = !kyv::test::eventually(all_done, std::chrono::seconds(30));
  // A waiter that missed its notification is woken until every thread has ended, so that they can
  // be joined.
  if (rescued) {
    kyv::test::eventually(
        [&] {
          condition.notify_all();
          return all_done();
        },
        std::chrono::seconds(30));
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(rescued) << "a waiter missed its notification";
}

TEST(WaitRwlock, OthersMayTakeTheLockWhileOneWaits) {
  std::shared_mutex lock;
  std::condition_variable_any condition;
  bool ready = false;
  std::latch holding(1);
  std::thread waiter([&] {
    std::unique_lock guard(lock);
    holding.count_down();
    while (!ready) orvo::wait_rwlock(condition, guard);
    EXPECT_TRUE(guard.owns_lock());
  });
  // Reading and writing succeed while the waiter waits: it holds nothing meanwhile (were it to keep
  // the lock, the reader below would wait for ever).
  holding.wait();
  { std::shared_lock reader(lock); }
  {
    std::unique_lock writer(lock);
    ready = true;
  }
  condition.notify_one();
  waiter.join();
}

TEST(RelaxedAtomic, SetAndRead) {
  orvo::RelaxedAtomic flag(false);
  std::thread([&] { flag.set(true); }).join();
  EXPECT_TRUE(flag.value());
}

}  // namespace
