#pragma once

#include <cmath>
#include <numbers>
#include <vector>

#include "game_audio_tap.hpp"

namespace kyv::audio::testing {

// A capture source whose audio the test pushes by hand; it records how it was driven.
struct FakeSourceState {
  uint32_t rate = 48000;  // 0 makes start fail
  int starts = 0;
  int stops = 0;
  int last_pid = 0;
  uint32_t frames_on_start = 0;  // pushed into the ring as soon as capture starts
  float level = 0.5f;
  AudioRing* ring = nullptr;
};

class FakeSource final : public CaptureSource {
 public:
  explicit FakeSource(FakeSourceState& state) : state_(state) {}
  uint32_t start(int pid, AudioRing& ring) override {
    ++state_.starts;
    state_.last_pid = pid;
    if (state_.rate == 0) return 0;
    state_.ring = &ring;
    push(ring, state_.frames_on_start, state_.level, state_.rate);
    return state_.rate;
  }
  void stop() override {
    ++state_.stops;
    state_.ring = nullptr;
  }

  // Pushes `frames` of a 1 kHz sine of amplitude `level`; returns the frames the ring took.
  static uint32_t push(AudioRing& ring, uint32_t frames, float level, uint32_t rate, uint64_t first = 0) {
    std::vector<float> samples(2 * frames);
    for (uint32_t i = 0; i < frames; ++i) {
      samples[2 * i] = samples[2 * i + 1] =
          level *
          static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * static_cast<double>(first + i) / rate));
    }
    return ring.push_interleaved(samples.data(), frames);
  }

 private:
  FakeSourceState& state_;
};

}  // namespace kyv::audio::testing
