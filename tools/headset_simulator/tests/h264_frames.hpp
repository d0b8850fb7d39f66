#pragma once

// Real H.264 frames for the tests, made by the streamer's encoder session (the one that feeds the
// engine on this machine): Annex B frames without parameter sets, which come separately, as they
// reach the engine.

#include <cstdint>
#include <vector>

namespace headset_simulator::testing {

struct EncodedFrame {
  std::vector<std::uint8_t> annex_b;
  bool key_frame = false;
};

struct EncodedVideo {
  std::vector<std::uint8_t> parameter_sets;  // sequence and picture parameter sets, Annex B
  std::vector<EncodedFrame> frames;          // the first is a key frame
};

// `count` frames of a moving gradient, width x height (both even).
EncodedVideo encode_frames(std::uint32_t width, std::uint32_t height, int count);

}  // namespace headset_simulator::testing
