#pragma once

// The codec choice and the per-eye view sizes of the video section.

#include "orvo/settings/declare.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/video_frame.def"
#define ORVO_SECTION_NAME video_frame
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_session::settings
