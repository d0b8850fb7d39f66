#pragma once

// The codec choice and the per-eye view sizes of the video section.

#include "orvo/settings/declare.hpp"

namespace orvo_session::settings {

// The position is also the codec's number in the decoder configuration packet.
#define ORVO_VARIANTS_CodecType(X)  \
  X(H264, 0, .display_name = "h264") \
  X(Hevc, 1, .display_name = "HEVC") \
  X(AV1, 2, .display_name = "AV1")
ORVO_ENUM(CodecType, std::uint8_t, ORVO_VARIANTS_CodecType, .gui = ChoiceGui::Explicit)

#define ORVO_FIELDS_FrameSizeAbsolute(X)                                                      \
  X(width, std::uint32_t, .slider = Slider{.start = 32.0, .end = 8192.0, .step = 32.0})       \
  X(height, std::optional<std::uint32_t>, .slider = Slider{.start = 32.0, .end = 8192.0, .step = 32.0})
ORVO_VARIANT_RECORD(FrameSizeAbsolute, ORVO_FIELDS_FrameSizeAbsolute)

// Scale multiplies the headset's own default view size; Absolute gives pixels, and without a
// height keeps the headset's aspect ratio.
#define ORVO_VARIANTS_FrameSize(X)                                            \
  X(Scale, float, .slider = Slider{.start = 0.25, .end = 2.0, .step = 0.01f}) \
  X(Absolute, FrameSizeAbsolute)
ORVO_CHOICE(FrameSize, ORVO_VARIANTS_FrameSize, .gui = ChoiceGui::Explicit)

}  // namespace orvo_session::settings
