#pragma once

// Extra options for the headset's video decoder. The engine carries them to the client unchanged:
// nothing here checks that a value text fits its type.

#include "orvo/settings/declare.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/video_decoder.def"
#define ORVO_SECTION_NAME video_decoder
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_session::settings
