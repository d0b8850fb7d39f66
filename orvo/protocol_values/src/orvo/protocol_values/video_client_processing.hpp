#pragma once

// What the headset client does to the decoded picture: post-processing filters, color correction
// and upscaling.

#include "orvo/protocol_values/declare.hpp"

namespace orvo_protocol_values {

#define ORVO_SECTION_FILE "orvo/protocol_values/video_client_processing.def"
#define ORVO_SECTION_NAME video_client_processing
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_protocol_values
