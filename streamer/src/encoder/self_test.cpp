/*
 * Builds a synthetic frame directly in a bridge slot, pushes it once through the encoder, waits
 * for the output, and prints a one-line JSON summary of the outcome.
 */
#include "self_test.hpp"

namespace kyv::encoder {

void write_self_test_frame(bridge::KyvSlot& slot, std::uint32_t eye_size) {
  const std::uint32_t width = 2 * eye_size;
  slot.width = width;
  slot.height = eye_size;
  // Four bytes per BGRA pixel across a width of 2 x eye size gives a stride of 8 x eye size, for
  // example 8192 for an eye size of 1024. byteSize is that stride times eye size rows.
  slot.stride = 8 * eye_size;
  slot.byteSize = 8 * eye_size * eye_size;
  slot.sampleTime = kSelfTestSampleTime;
  for (std::uint32_t y = 0; y < eye_size; ++y) {
    std::uint8_t* row = slot.pixels + std::size_t{y} * slot.stride;
    for (std::uint32_t x = 0; x < width; ++x) {
      row[4 * x + 0] = static_cast<std::uint8_t>(x);
      row[4 * x + 1] = static_cast<std::uint8_t>(y);
      row[4 * x + 2] = 0x40;
      row[4 * x + 3] = 0xFF;
    }
  }
}

bool run_self_test(Encoder& encoder, bridge::KyvBridge& bridge, bool hardware_encoder, std::FILE* out) {
  write_self_test_frame(bridge.slots[0], encoder.eye_size());
  // The key-frame request is still set from start-up, so this goes in as a key frame.
  const bool submitted = encoder.send(bridge.slots[0]);
  // Waits for the session's callbacks, so framesEncoded already counts this frame when it is read
  // below.
  encoder.complete_frames();
  const std::uint64_t encoded = bridge::atomic(bridge.framesEncoded).load();
  std::fprintf(out, "{\"hardwareEncoder\":%s,\"encodedFrames\":%llu,\"bridgeBytes\":%zu}\n",
               hardware_encoder ? "true" : "false", static_cast<unsigned long long>(encoded),
               bridge::kFileSize);
  return submitted && encoded != 0;
}

}  // namespace kyv::encoder
