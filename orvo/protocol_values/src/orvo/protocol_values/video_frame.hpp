#pragma once

// The codec choice and the per-eye view sizes: settings of the video section, and what the
// decoder configuration and the negotiated stream carry.

#include "orvo/protocol_values/declare.hpp"

namespace orvo_protocol_values {

#define ORVO_SECTION_FILE "orvo/protocol_values/video_frame.def"
#define ORVO_SECTION_NAME video_frame
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_protocol_values
