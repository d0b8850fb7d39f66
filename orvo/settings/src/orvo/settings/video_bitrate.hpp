#pragma once

// The bitrate subsection of the video settings: constant or adaptive bitrate, the latency limiters
// of the adaptive mode and the adaptation to the measured frame rate.

#include "orvo/settings/declare.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/video_bitrate.def"
#define ORVO_SECTION_NAME video_bitrate
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_session::settings
