#pragma once

// The streamer's loopback test: a test application renders a known two-band pattern with known
// display times through the OpenXR runtime; the streamer pretends a headset is connected, checks
// every new frame before encoding it and reports what it saw as one JSON line.

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "exit_codes.hpp"
#include "frame_sink.hpp"
#include "kyv/bridge.hpp"

namespace kyv::streamer {

// A test run that encoded nothing fails like a self-test that encoded nothing.
inline constexpr int kExitLoopbackNothingEncoded = kExitSelfTest;
inline constexpr int kExitPixelTest = 9;
inline constexpr int kExitTimestampTest = 10;

inline constexpr std::chrono::seconds kLoopbackDuration{60};

// 1 s + index x 100 ms: the sample time the test application's frame `index` must carry.
constexpr std::uint64_t loopback_sample_time(std::uint64_t index) {
  return 1'000'000'000ull + index * 100'000'000ull;
}

struct LoopbackCheck {
  bool timestamp_matches = false;
  // False also when the slot's header does not describe a frame of `eye_size`: its probes cannot be
  // read safely, so the frame cannot pass.
  bool pixels_match = false;
};

// Checks one frame: its sample time against its index, and the four probe pixels (top and bottom
// left corner of each eye) against the colours of the index's parity.
LoopbackCheck check_loopback_frame(const bridge::KyvSlot& slot, std::uint32_t eye_size);

// The loop state of the loopback test. The main loop calls, once per pass: deadline_passed() first,
// then frame_step() (instead of the normal hand-off), then finished_by_runtime(); and finish() once
// when the loop has ended, for whatever reason.
class LoopbackTest {
 public:
  using Clock = std::chrono::steady_clock;

  LoopbackTest(bridge::KyvBridge& bridge, FrameSink& sink, std::uint32_t eye_size,
               Clock::time_point deadline);

  // Start-up: a headset is connected and its head pose valid from the start.
  static void mark_headset_present(bridge::KyvBridge& bridge);

  bool deadline_passed(Clock::time_point now) const { return now >= deadline_; }

  // Takes the newest ready slot, checks it when it is new and hands it to the sink when every check
  // so far passed; frees the slot in every case.
  void frame_step();

  // A check failed: the run must end (the main loop clears its running flag).
  bool failed() const { return exit_code_ == kExitPixelTest || exit_code_ == kExitTimestampTest; }

  // Frames were encoded and the runtime has detached since: the run is complete.
  bool finished_by_runtime() const;

  // Prints the result line on `out` (once, later calls print nothing) and returns the exit code:
  // 9 or 10 after a failed check, 6 when no frame passed the checks and got encoded, 0 otherwise.
  int finish(std::FILE* out);

  std::uint64_t pixel_validated() const { return pixel_validated_; }

 private:
  bridge::KyvBridge& bridge_;
  FrameSink& sink_;
  std::uint32_t eye_size_;
  Clock::time_point deadline_;
  std::uint64_t last_accepted_ = 0;
  std::uint64_t pixel_validated_ = 0;
  int exit_code_ = 0;
  bool finished_ = false;
};

}  // namespace kyv::streamer
