#include "frame_watch.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace kyv::streamer {
namespace {

// Notes the frames handed to it, for a test thread that waits for them.
class WaitingSink final : public FrameSink {
 public:
  void submit(const KyvSlot& slot) override {
    std::lock_guard lock(mutex_);
    submitted_.push_back(slot.frameIndex);
    changed_.notify_all();
  }
  void request_key_frame() override {}
  std::vector<std::uint64_t> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return submitted_.size() >= count; });
    return submitted_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::uint64_t> submitted_;
};

// Frames published one after the other, each while the watch runs, all reach the encoder in order
// and free their slots; nothing is handed over once the watch has stopped.
TEST(FrameWatch, PublishedFramesReachTheSinkUntilItStops) {
  auto bridge = std::make_unique_for_overwrite<bridge::KyvBridge>();
  bridge::initialise_header(*bridge);
  bridge->connected = 1;
  WaitingSink sink;
  FrameHandoff handoff(*bridge, sink);
  FrameWatch watch(handoff, *bridge);
  for (std::uint64_t index = 1; index <= 5; ++index) {
    const auto slot = bridge::claim_free_slot(*bridge);
    ASSERT_TRUE(slot);
    bridge->slots[*slot].frameIndex = index;
    bridge::publish_slot(*bridge, *slot);
    EXPECT_EQ(sink.wait_for(index).back(), index);
  }
  watch.stop();
  for (const auto& slot : bridge->slots) EXPECT_EQ(slot.slotState, bridge::kSlotFree);

  const auto slot = bridge::claim_free_slot(*bridge);
  ASSERT_TRUE(slot);
  bridge->slots[*slot].frameIndex = 6;
  bridge::publish_slot(*bridge, *slot);
  EXPECT_EQ(bridge->slots[*slot].slotState, bridge::kSlotReady) << "the watch's thread has ended";
  handoff.run_pass();  // whoever runs the hand-off now takes it
  EXPECT_EQ(sink.wait_for(6).back(), 6u);
}

}  // namespace
}  // namespace kyv::streamer
