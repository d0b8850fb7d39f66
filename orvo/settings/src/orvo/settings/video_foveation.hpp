#pragma once

// Foveated encoding on the server and foveation on the headset client.

#include "orvo/settings/declare.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/video_foveation.def"
#define ORVO_SECTION_NAME video_foveation
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_session::settings
