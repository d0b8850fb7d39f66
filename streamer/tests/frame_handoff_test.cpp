/*
 * Tests FrameHandoff, which takes the bridge's ready slots and submits the newest to a FrameSink,
 * and HapticForwarder, which passes the bridge's latest haptic request to the engine. It also
 * tests the eye-size check used by CheckingSink. The fixture marks the bridge connected so that
 * frames are submitted rather than dropped, and ready() sets a slot's index and ready state
 * directly.
 */
#include "frame_handoff.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "engine_fixture.hpp"

namespace kyv::streamer {
namespace {

using testing::RecordingSink;
using testing::ScriptedEngine;

class Handoff : public ::testing::Test {
 protected:
  Handoff() {
    bridge::initialise_header(*bridge);
    bridge->connected = 1;
  }
  void ready(std::size_t slot, std::uint64_t index) {
    bridge->slots[slot].frameIndex = index;
    bridge->slots[slot].slotState = bridge::kSlotReady;
  }
  std::uint32_t state(std::size_t slot) const { return bridge->slots[slot].slotState; }

  std::unique_ptr<bridge::KyvBridge> bridge = std::make_unique_for_overwrite<bridge::KyvBridge>();
  RecordingSink sink;
  FrameHandoff handoff{*bridge, sink};
};

// Of indexes 7, 9 and 8, only 9 is submitted; the other two count as dropped, and all three slots
// are freed.
TEST_F(Handoff, NewestFrameIsEncodedAndEveryTakenSlotIsFreed) {
  ready(0, 7);
  ready(1, 9);
  ready(2, 8);
  handoff.run_pass();
  EXPECT_EQ(sink.submitted, (std::vector<std::uint64_t>{9}));
  EXPECT_EQ(bridge->framesDropped, 2u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(state(i), bridge::kSlotFree);
  handoff.run_pass();  // nothing ready: nothing happens
  EXPECT_EQ(bridge->framesDropped, 2u);
}

// Both slots carry index 5. The first pass takes slot 0 and leaves slot 2 ready; the second pass
// finds index 5 is not newer and drops it.
TEST_F(Handoff, EqualIndexesAreTakenInTurnAndTheRepeatIsDropped) {
  ready(0, 5);
  ready(2, 5);
  handoff.run_pass();
  EXPECT_EQ(state(2), bridge::kSlotReady);
  handoff.run_pass();
  EXPECT_EQ(sink.submitted, (std::vector<std::uint64_t>{5}));
  EXPECT_EQ(bridge->framesDropped, 1u);
  EXPECT_EQ(state(2), bridge::kSlotFree);
}

TEST_F(Handoff, FramesWhileDisconnectedAreDropped) {
  bridge->connected = 0;
  ready(1, 3);
  handoff.run_pass();
  EXPECT_TRUE(sink.submitted.empty());
  EXPECT_EQ(bridge->framesDropped, 1u);
  EXPECT_EQ(state(1), bridge::kSlotFree);
}

// An index that falls from 300 back to 1 is submitted as a fresh start rather than dropped as
// stale.
TEST_F(Handoff, ARuntimeThatAttachesAgainIsEncodedFromItsFirstFrame) {
  for (std::uint64_t index : {1, 2, 300}) {
    ready(0, index);
    handoff.run_pass();
  }
  for (std::uint64_t index : {1, 2, 3}) {  // the new process numbers from 1 again
    ready(1, index);
    handoff.run_pass();
  }
  EXPECT_EQ(sink.submitted, (std::vector<std::uint64_t>{1, 2, 300, 1, 2, 3}));
  EXPECT_EQ(bridge->framesDropped, 0u);
}

TEST(HapticForwarding, OneCallPerNewRequestWithItsWholeValues) {
  ScriptedEngine::reset();
  const EngineApi api = ScriptedEngine::api();
  auto bridge = std::make_unique_for_overwrite<bridge::KyvBridge>();
  bridge::initialise_header(*bridge);
  HapticForwarder forwarder(api, *bridge);

  forwarder.run_pass();
  EXPECT_TRUE(ScriptedEngine::haptics.empty());
  bridge::post_haptic(*bridge, {0, 1000, 80.0f, 0.5f});
  bridge::post_haptic(*bridge, {1, 20'000'000, 160.0f, 0.75f});
  // Two posts before one pass give a single call carrying the later request. The second pass, with
  // nothing new posted, calls nothing.
  forwarder.run_pass();
  forwarder.run_pass();
  ASSERT_EQ(ScriptedEngine::haptics.size(), 1u);
  EXPECT_EQ(ScriptedEngine::haptics[0].hand, 1u);
  EXPECT_EQ(ScriptedEngine::haptics[0].duration, 20'000'000u);
  EXPECT_EQ(ScriptedEngine::haptics[0].frequency, 160.0f);
  EXPECT_EQ(ScriptedEngine::haptics[0].amplitude, 0.75f);

  // A stop request, with zero frequency and amplitude, is forwarded like any other.
  bridge::post_haptic(*bridge, {0, 1, 0.0f, 0.0f});  // a stop request
  forwarder.run_pass();
  ASSERT_EQ(ScriptedEngine::haptics.size(), 2u);
  EXPECT_EQ(ScriptedEngine::haptics[1].duration, 1u);
}

TEST(CheckingSink, CountsFramesOfTheEyeSizeAndTheOthersApart) {
  auto slot = std::make_unique_for_overwrite<bridge::KyvSlot>();
  auto shape = [&](std::uint32_t width, std::uint32_t height, std::uint32_t stride, std::uint32_t bytes) {
    slot->width = width;
    slot->height = height;
    slot->stride = stride;
    slot->byteSize = bytes;
    return slot_matches_eye_size(*slot, 1280);
  };
  // For eye size 1280, a slot must be 2560 by 1280 with a stride of 2560 × 4 = 10240. Row padding,
  // a byteSize one short, or swapped sides all fail.
  EXPECT_TRUE(shape(2560, 1280, 10240, 10240 * 1280));
  EXPECT_FALSE(shape(2880, 1440, 11520, 11520 * 1440));  // the runtime's eye size differs
  EXPECT_FALSE(shape(2560, 1280, 10240 + 64, (10240 + 64) * 1280));
  EXPECT_FALSE(shape(2560, 1280, 10240, 10240 * 1280 - 1));
  EXPECT_FALSE(shape(1280, 2560, 10240, 10240 * 1280));

  // CheckingSink counts frames that do not match instead of refusing them.
  CheckingSink sink(1280);
  shape(2560, 1280, 10240, 10240 * 1280);
  sink.submit(*slot);
  shape(1920, 960, 7680, 7680 * 960);
  sink.submit(*slot);
  EXPECT_EQ(sink.accepted(), 1u);
  EXPECT_EQ(sink.mismatched(), 1u);
}

}  // namespace
}  // namespace kyv::streamer
