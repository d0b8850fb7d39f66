/*
 * Runs passes over the streamer's parts in a fixed order until a stop condition; only an engine
 * request returns a code other than success.
 */
#include "main_loop.hpp"

#include <thread>

#include "exit_codes.hpp"

namespace kyv::streamer {

int run_main_loop(const LoopParts& parts) {
  bridge::KyvBridge& bridge = *parts.bridge;
  while (*parts.running != 0 && bridge::atomic(bridge.stopped).load(std::memory_order_acquire) == 0) {
    if (parts.loopback && parts.loopback->deadline_passed(LoopbackTest::Clock::now())) break;
    if (parts.intake->run_pass() == IntakeResult::kEngineRequest) return kExitEngineRequest;
    parts.haptics->run_pass();
    if (parts.loopback) {
      parts.loopback->frame_step();
      // Leaves on a failed check or a detached runtime without running the audio pass or the
      // pause.
      if (parts.loopback->failed() || parts.loopback->finished_by_runtime()) break;
    } else if (parts.frames) {
      parts.frames->run_pass();
    }
    if (parts.audio) parts.audio->on_pass();
    // Without an engine nothing waits inside the poll, so the loopback test paces itself.
    if (parts.loopback) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return kExitOk;
}

}  // namespace kyv::streamer
