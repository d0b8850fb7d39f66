#pragma once

// What the headset client does to the decoded picture: post-processing filters, color correction
// and upscaling.

#include "orvo/settings/declare.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/video_client_processing.def"
#define ORVO_SECTION_NAME video_client_processing
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_session::settings
