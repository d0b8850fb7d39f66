#include "orvo/common/broadcast.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using orvo::BroadcastReceiver;
using orvo::BroadcastRecvError;
using orvo::BroadcastSender;
using Kind = BroadcastRecvError::Kind;

template <class T>
std::vector<T> drain(BroadcastReceiver<T>& receiver) {
  std::vector<T> out;
  while (auto value = receiver.try_recv()) out.push_back(*value);
  return out;
}

TEST(Broadcast, EachReceiverGetsEveryValueSentAfterItSubscribed) {
  auto [sender, first] = orvo::broadcast_channel<std::string>(4);
  EXPECT_TRUE(sender.send("a"));
  auto late = sender.subscribe();
  EXPECT_TRUE(sender.send("b"));
  EXPECT_EQ(drain(first), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(drain(late), (std::vector<std::string>{"b"}));
  EXPECT_EQ(first.try_recv().error(), (BroadcastRecvError{Kind::Empty}));
}

// With nobody subscribed a value goes nowhere, and a later subscriber does not see it.
TEST(Broadcast, ValuesSentWithoutReceiversAreDropped) {
  BroadcastSender<int> sender(4);
  EXPECT_FALSE(sender.send(1));
  {
    auto gone = sender.subscribe();
    EXPECT_EQ(sender.receiver_count(), 1u);
  }
  EXPECT_EQ(sender.receiver_count(), 0u);
  EXPECT_FALSE(sender.send(2));
  auto receiver = sender.subscribe();
  EXPECT_TRUE(sender.send(3));
  EXPECT_EQ(drain(receiver), (std::vector<int>{3}));
}

// A receiver that falls more than the capacity behind is told how many values it lost, then gets
// the oldest values kept; sending went on regardless, and a receiver that kept up lost nothing.
TEST(Broadcast, SlowReceiverIsToldHowManyValuesItLost) {
  BroadcastSender<int> sender(256);
  auto slow = sender.subscribe();
  auto fast = sender.subscribe();
  std::vector<int> fast_got;
  for (int i = 0; i < 1000; ++i) {
    EXPECT_TRUE(sender.send(i));
    fast_got.push_back(*fast.try_recv());
  }
  EXPECT_EQ(fast_got.size(), 1000u);
  EXPECT_EQ(slow.try_recv().error(), (BroadcastRecvError{Kind::Lagged, 1000 - 256}));
  const std::vector<int> rest = drain(slow);
  ASSERT_EQ(rest.size(), 256u);
  EXPECT_EQ(rest.front(), 1000 - 256);
  EXPECT_EQ(rest.back(), 999);
  // Lagging again counts only what was lost since.
  for (int i = 0; i < 300; ++i) sender.send(i);
  EXPECT_EQ(slow.try_recv().error(), (BroadcastRecvError{Kind::Lagged, 300 - 256}));
}

TEST(Broadcast, ReceiversHoldTheirOwnCopies) {
  auto [sender, a] = orvo::broadcast_channel<std::vector<int>>(2);
  auto b = sender.subscribe();
  sender.send({1, 2, 3});
  auto from_a = a.try_recv();
  from_a->push_back(4);
  EXPECT_EQ(*b.try_recv(), (std::vector<int>{1, 2, 3}));
}

TEST(Broadcast, WaitingReceiverWakesForAValueAndSeesTheChannelClose) {
  std::optional<BroadcastSender<int>> sender(std::in_place, 8);
  auto receiver = sender->subscribe();
  EXPECT_EQ(receiver.recv_timeout(std::chrono::milliseconds(1)).error(), (BroadcastRecvError{Kind::Empty}));
  std::thread producer([&] { sender->send(7); });
  EXPECT_EQ(receiver.recv_timeout(std::chrono::seconds(30)), 7);
  producer.join();
  sender->send(8);
  sender.reset();
  EXPECT_EQ(receiver.recv_timeout(std::chrono::seconds(30)), 8);  // what was sent stays receivable
  EXPECT_EQ(receiver.recv_timeout(std::chrono::seconds(30)).error(), (BroadcastRecvError{Kind::Closed}));
}

// Senders on several threads and a reader that takes its time: everything sent is either received,
// in each sender's order, or counted as lost.
TEST(Broadcast, ConcurrentSendersNeverWaitForAReader) {
  constexpr int kSenders = 4, kEach = 20000;
  BroadcastSender<std::pair<int, int>> sender(256);
  auto receiver = sender.subscribe();
  std::atomic<int> done = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kSenders; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) sender.send({t, i});
      ++done;
    });
  std::uint64_t received = 0, missed = 0;
  std::vector<int> last(kSenders, -1);
  for (;;) {
    auto value = receiver.recv_timeout(std::chrono::milliseconds(10));
    if (value) {
      ++received;
      EXPECT_GT(value->second, last[value->first]);
      last[value->first] = value->second;
      if (received % 64 == 0) std::this_thread::yield();
    } else if (value.error().kind == Kind::Lagged) {
      missed += value.error().missed;
    } else if (done == kSenders) {
      break;
    }
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(received + missed, std::uint64_t{kSenders} * kEach);
}

}  // namespace
