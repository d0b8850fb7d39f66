/*
 * Tests the unbounded and bounded channels: ordering, a bounded channel's capacity, disconnection
 * seen from either end, and receive time-outs.
 */
#include "orvo/common/channel.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>

namespace {

using namespace std::chrono_literals;

TEST(Channel, ItemsArriveInOrderPastTheRingsFirstSize) {
  auto [sender, receiver] = orvo::channel<int>();
  // 100 items, more than the ring first holds, must come out in the order sent.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(sender.send(i));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(receiver.try_recv(), i);
  EXPECT_EQ(receiver.try_recv().error(), orvo::TryRecvError::Empty);
}

TEST(Channel, AFullBoundedChannelRefusesAtOnceAndTakesAgainOnceRead) {
  auto [sender, receiver] = orvo::bounded_channel<std::string>(2);
  EXPECT_TRUE(sender.try_send("a"));
  EXPECT_TRUE(sender.try_send("b"));
  EXPECT_EQ(sender.try_send("c").error(), orvo::TrySendError::Full);
  EXPECT_EQ(receiver.recv_timeout(0ms), "a");
  EXPECT_TRUE(sender.try_send("d"));
  EXPECT_EQ(receiver.recv_timeout(0ms), "b");
  EXPECT_EQ(receiver.recv_timeout(0ms), "d");
  auto [zero, zero_receiver] = orvo::bounded_channel<int>(0);
  EXPECT_TRUE(zero.try_send(1)) << "a capacity of 0 holds one item";
  EXPECT_EQ(zero.try_send(2).error(), orvo::TrySendError::Full);
}

// Each end learns that the other is gone: the receiver once every copy of the sender is gone and
// the channel is empty (a waiting receive returns at once), a sender once the receiver is gone.
TEST(Channel, EachEndNoticesTheOtherGone) {
  auto [sender, receiver] = orvo::channel<int>();
  auto copy = std::make_optional(sender);
  ASSERT_TRUE(sender.send(7));
  // The thread first takes the 7, then waits in a second receive that only the loss of both
  // senders ends.
  auto waiting = std::async(std::launch::async, [&receiver = receiver] {
    (void)receiver.recv_timeout(1h);  // the 7
    return receiver.recv_timeout(1h);
  });
  { auto gone = std::move(sender); }
  // The receiver is disconnected only now, when the last sender copy is gone.
  copy.reset();
  EXPECT_EQ(waiting.get().error(), orvo::RecvTimeoutError::Disconnected);
  // Once disconnected and empty, try_recv reports Disconnected rather than Empty.
  EXPECT_EQ(receiver.try_recv().error(), orvo::TryRecvError::Disconnected);

  auto [bounded, bounded_receiver] = orvo::bounded_channel<int>(4);
  { auto gone = std::move(bounded_receiver); }
  // With the receiver gone, try_send fails as Disconnected, not Full, though the channel has room.
  EXPECT_EQ(bounded.try_send(1).error(), orvo::TrySendError::Disconnected);
  EXPECT_FALSE(bounded.send(1));
  EXPECT_FALSE(orvo::Sender<int>().send(1)) << "a sender of no channel";
}

TEST(Channel, AReceiveTimesOutWhileSendersLive) {
  auto [sender, receiver] = orvo::channel<int>();
  // The sender is still alive, so the empty channel times out rather than disconnecting.
  EXPECT_EQ(receiver.recv_timeout(1ms).error(), orvo::RecvTimeoutError::Timeout);
}

}  // namespace
