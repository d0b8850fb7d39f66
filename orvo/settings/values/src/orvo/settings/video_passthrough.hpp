#pragma once

// How the headset combines the stream with its camera view: blending or a chroma key. Sent to the
// headset once a second in the real-time configuration packet, so every value is "real-time".

#include "orvo/settings/declare.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/video_passthrough.def"
#define ORVO_SECTION_NAME video_passthrough
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_session::settings
