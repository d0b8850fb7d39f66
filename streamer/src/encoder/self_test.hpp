#pragma once

#include <cstdint>
#include <cstdio>

#include "encoder.hpp"
#include "kyv/bridge.hpp"

namespace kyv::encoder {

inline constexpr std::uint64_t kSelfTestSampleTime = 1'000'000'000;

// The self test's synthetic frame: 2 x eye size by eye size BGRA where the pixel at column x, row y
// is blue x mod 256, green y mod 256, red 0x40, alpha 0xFF; sample time 1 s. The slot's state and
// frame index are left untouched: the slot is never claimed.
void write_self_test_frame(bridge::KyvSlot& slot, std::uint32_t eye_size);

// Proves the encoder end to end: encodes that frame from slot 0, waits for its output and prints
// {"hardwareEncoder":...,"encodedFrames":N,"bridgeBytes":100663800} on `out`. True when the frame
// was submitted and at least one frame was encoded.
bool run_self_test(Encoder& encoder, bridge::KyvBridge& bridge, bool hardware_encoder, std::FILE* out);

}  // namespace kyv::encoder
