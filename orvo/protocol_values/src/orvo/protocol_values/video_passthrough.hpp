#pragma once

// How the headset combines the stream with its camera view: blending or a chroma key. Sent to the
// headset once a second in the real-time configuration packet, so every value is "real-time".

#include "orvo/protocol_values/declare.hpp"

namespace orvo_protocol_values {

#define ORVO_SECTION_FILE "orvo/protocol_values/video_passthrough.def"
#define ORVO_SECTION_NAME video_passthrough
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_protocol_values
