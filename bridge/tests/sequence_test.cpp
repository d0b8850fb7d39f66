/*
 * Exercises two counters that guard bridge fields shared by a writer and a reader. The tracking
 * sequence is odd while a write is in progress, and read_tracking runs the caller's copy only
 * while it is even, retrying up to kTrackingReadAttempts times when a write overlaps a copy. The
 * haptic sequence lets read_new_haptic return only a request newer than the sequence the caller
 * last saw, and never one caught between its two increments.
 */
#include <gtest/gtest.h>

#include <memory>

#include "kyv/bridge.hpp"

namespace kyv::bridge {
namespace {

TEST(TrackingSequence, ReadersFailWhileTheWriterIsInsideAndSucceedAfter) {
  auto bridge = std::make_unique_for_overwrite<KyvBridge>();
  initialise_header(*bridge);
  int copies = 0;
  begin_tracking_write(*bridge);
  // From 0, begin makes the counter odd.
  EXPECT_EQ(bridge->trackingSequence, 1u);
  EXPECT_FALSE(read_tracking(*bridge, [&] { ++copies; }));
  EXPECT_EQ(copies, 0);  // odd counter: no attempt copies anything
  end_tracking_write(*bridge);
  EXPECT_EQ(bridge->trackingSequence, 2u);
  EXPECT_TRUE(read_tracking(*bridge, [&] { ++copies; }));
  EXPECT_EQ(copies, 1);
}

TEST(TrackingSequence, ACopyOverlappingAWriteIsRetried) {
  auto bridge = std::make_unique_for_overwrite<KyvBridge>();
  initialise_header(*bridge);
  int copies = 0;
  // The copy itself performs a whole write, moving the counter from 2 to 4 during the first
  // attempt; read_tracking sees the change and copies again, and the second copy finds it stable,
  // so copies ends at 2.
  EXPECT_TRUE(read_tracking(*bridge, [&] {
    if (++copies == 1) {  // a whole write lands during the first copy
      begin_tracking_write(*bridge);
      end_tracking_write(*bridge);
    }
  }));
  EXPECT_EQ(copies, 2);
  // A writer that keeps overlapping every copy exhausts the 8 attempts.
  copies = 0;
  // Every attempt overlaps a write, so none finds the counter unchanged; after
  // kTrackingReadAttempts copies read_tracking gives up and returns false.
  EXPECT_FALSE(read_tracking(*bridge, [&] {
    ++copies;
    begin_tracking_write(*bridge);
    end_tracking_write(*bridge);
  }));
  EXPECT_EQ(copies, kTrackingReadAttempts);
}

TEST(Haptics, RequestsBetweenTwoReadsAreForwardedOnceWithTheNewestValues) {
  auto bridge = std::make_unique_for_overwrite<KyvBridge>();
  initialise_header(*bridge);
  EXPECT_EQ(read_new_haptic(*bridge, 0), std::nullopt);

  // Two posts with no read in between: the read returns only the second, so an unread request is
  // overwritten, not queued.
  post_haptic(*bridge, {0, 1000, 80.0f, 0.5f});
  post_haptic(*bridge, {1, 2000, 160.0f, 0.25f});
  const auto read = read_new_haptic(*bridge, 0);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->request.hand, 1u);
  EXPECT_EQ(read->request.durationNs, 2000u);
  EXPECT_EQ(read->request.frequency, 160.0f);
  EXPECT_EQ(read->request.amplitude, 0.25f);
  // Passing back the sequence just returned means nothing new until the next post.
  EXPECT_EQ(read_new_haptic(*bridge, read->sequence), std::nullopt);
}

TEST(Haptics, ARequestBeingWrittenIsNotReadHalfWay) {
  auto bridge = std::make_unique_for_overwrite<KyvBridge>();
  initialise_header(*bridge);
  post_haptic(*bridge, {0, 1000, 80.0f, 0.5f});
  const std::uint64_t first = bridge->hapticSequence;

  // The runtime is between its first increment and its field stores.
  atomic(bridge->hapticSequence).fetch_add(1);
  bridge->hapticHand = 1;
  // With the counter odd, both 0 and the last-seen sequence give nothing, so the half-written hand
  // without its duration is never returned.
  EXPECT_EQ(read_new_haptic(*bridge, 0), std::nullopt);
  EXPECT_EQ(read_new_haptic(*bridge, first), std::nullopt);
  bridge->hapticDuration = 2000;
  // The second increment makes the counter even and past first; frequency and amplitude still hold
  // the first post's values because only hand and duration were rewritten.
  atomic(bridge->hapticSequence).fetch_add(1);

  const auto read = read_new_haptic(*bridge, first);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->request.hand, 1u);
  EXPECT_EQ(read->request.durationNs, 2000u);
}

}  // namespace
}  // namespace kyv::bridge
