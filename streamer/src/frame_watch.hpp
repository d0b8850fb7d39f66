#pragma once

#include <chrono>
#include <thread>

#include "frame_handoff.hpp"
#include "kyv/bridge.hpp"

namespace kyv::streamer {

// Hands each frame to the encoder as soon as the runtime has published it, on a thread of its own,
// instead of once per pass of the main loop, whose engine poll waits up to a millisecond. The bridge
// gives the runtime inside Wine no way to wake another process, so the thread looks at the three
// slot states every `kLookEvery`: a published frame waits at most about that long. The hand-off
// itself is the main loop's (FrameHandoff), and only this thread runs it while it watches.
class FrameWatch {
 public:
  static constexpr std::chrono::microseconds kLookEvery{100};
  // While no runtime has the bridge open, a look every millisecond costs less and loses nothing.
  static constexpr std::chrono::microseconds kLookWithoutRuntime{1000};

  FrameWatch(FrameHandoff& handoff, const bridge::KyvBridge& bridge);
  ~FrameWatch() { stop(); }
  FrameWatch(const FrameWatch&) = delete;
  FrameWatch& operator=(const FrameWatch&) = delete;

  // Returns once the thread has ended; no frame is handed over after that.
  void stop();

 private:
  void run(std::stop_token stop);

  FrameHandoff& handoff_;
  const bridge::KyvBridge& bridge_;
  std::jthread thread_;
};

}  // namespace kyv::streamer
