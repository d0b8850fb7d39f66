#pragma once

#include <csignal>

#include "audio_pump.hpp"
#include "event_intake.hpp"
#include "frame_handoff.hpp"
#include "kyv/bridge.hpp"
#include "loopback.hpp"

namespace kyv::streamer {

// What one run of the main loop works with; pointers that are null are not part of this mode.
struct LoopParts {
  const volatile std::sig_atomic_t* running;
  bridge::KyvBridge* bridge;
  EventIntake* intake;
  HapticForwarder* haptics;
  FrameHandoff* frames;    // null while a FrameWatch hands the frames over
  LoopbackTest* loopback;  // loopback test mode, in place of `frames`
  AudioPump* audio;
};

// Runs passes until a signal, the bridge's stop mark, an engine restart or shutdown request
// (kExitEngineRequest) or the end of the loopback test; returns the exit code so far.
int run_main_loop(const LoopParts& parts);

}  // namespace kyv::streamer
