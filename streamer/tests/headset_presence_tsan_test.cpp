// Built with ThreadSanitizer: the loopback test's start-up publishes the headset through the bridge
// as the engine's connection event does, so another thread (the runtime, in another process) that
// sees `connected` also sees the head pose made valid before it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <thread>

#include "loopback.hpp"

namespace kyv::streamer {
namespace {

struct FreeBridge {
  void operator()(bridge::KyvBridge* bridge) const { std::free(bridge); }
};

TEST(HeadsetPresence, ConnectedIsPublishedAfterTheHeadPose) {
  std::unique_ptr<bridge::KyvBridge, FreeBridge> b(
      static_cast<bridge::KyvBridge*>(std::calloc(1, sizeof(bridge::KyvBridge))));
  ASSERT_TRUE(b);
  bridge::initialise_header(*b);

  std::uint32_t head_valid = 0;
  std::thread reader([&] {
    while (bridge::atomic(b->connected).load(std::memory_order_acquire) == 0) std::this_thread::yield();
    head_valid = b->devicePoses[0].valid;
  });
  LoopbackTest::mark_headset_present(*b);
  reader.join();
  EXPECT_EQ(head_valid, 1u);
}

}  // namespace
}  // namespace kyv::streamer
