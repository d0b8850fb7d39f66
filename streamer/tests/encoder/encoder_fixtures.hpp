#pragma once

// Bridges and frames for the encoder's tests and benchmarks.

#include <cstdint>
#include <cstdlib>
#include <memory>

#include "kyv/bridge.hpp"

namespace kyv::encoder::testing {

struct FreeBridge {
  void operator()(bridge::KyvBridge* bridge) const { std::free(bridge); }
};
using BridgeMemory = std::unique_ptr<bridge::KyvBridge, FreeBridge>;

// A zeroed bridge in ordinary memory (untouched pages cost nothing), header initialised.
inline BridgeMemory make_bridge() {
  BridgeMemory bridge(static_cast<bridge::KyvBridge*>(std::calloc(1, sizeof(bridge::KyvBridge))));
  if (bridge) bridge::initialise_header(*bridge);
  return bridge;
}

// The header a runtime writes for a frame of this eye size.
inline void set_frame_header(bridge::KyvSlot& slot, std::uint32_t eye_size, std::uint64_t sample_time) {
  bridge::set_slot_shape(slot, eye_size);
  slot.sampleTime = sample_time;
}

// A frame with texture and motion, so the encoder does real work: a noise texture over a diagonal
// gradient that shifts with `step`, and a bright bar that moves with it.
inline void paint_frame(bridge::KyvSlot& slot, std::uint32_t eye_size, std::uint32_t step,
                        std::uint64_t sample_time) {
  set_frame_header(slot, eye_size, sample_time);
  std::uint32_t noise = 0x9E3779B9u;
  const std::uint32_t bar = (step * 24) % (2 * eye_size);
  for (std::uint32_t y = 0; y < eye_size; ++y) {
    std::uint8_t* row = slot.pixels + std::size_t{y} * slot.stride;
    for (std::uint32_t x = 0; x < 2 * eye_size; ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      const std::uint8_t grain = noise & 0x0F;
      const bool in_bar = x >= bar && x < bar + 64;
      row[4 * x + 0] = static_cast<std::uint8_t>((x + y + step * 3) / 16 + grain);
      row[4 * x + 1] = in_bar ? 0xF0 : static_cast<std::uint8_t>(y / 8 + grain);
      row[4 * x + 2] = static_cast<std::uint8_t>((x * 3) / 32 + grain);
      row[4 * x + 3] = 0xFF;
    }
  }
}

}  // namespace kyv::encoder::testing
