/*
 * Runs FrameHandoff on its own std::jthread. Between hand-offs it checks the slot states and
 * sleeps briefly, longer while no runtime is attached, until stop is requested.
 */
#include "frame_watch.hpp"

namespace kyv::streamer {

namespace {

bool any_ready(const bridge::KyvBridge& bridge) {
  for (const bridge::KyvSlot& slot : bridge.slots) {
    // An acquire load, so a slot seen as ready is seen together with the contents written before
    // its state was set.
    if (bridge::atomic(slot.slotState).load(std::memory_order_acquire) == bridge::kSlotReady) return true;
  }
  return false;
}

}  // namespace

FrameWatch::FrameWatch(FrameHandoff& handoff, const bridge::KyvBridge& bridge)
    : handoff_(handoff), bridge_(bridge), thread_([this](std::stop_token stop) { run(stop); }) {}

void FrameWatch::stop() {
  if (!thread_.joinable()) return;
  // The loop sees the request at its next check, after at most one sleep or one hand-off, and join
  // waits for it.
  thread_.request_stop();
  thread_.join();
}

void FrameWatch::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    if (any_ready(bridge_)) {
      handoff_.run_pass();
    } else if (bridge::atomic(bridge_.runtimeAttached).load(std::memory_order_relaxed) != 0) {
      std::this_thread::sleep_for(kLookEvery);
    } else {
      std::this_thread::sleep_for(kLookWithoutRuntime);
    }
  }
}

}  // namespace kyv::streamer
