#pragma once

// The encoder section of the video settings ("encoder_config") and its subsections.

#include "orvo/settings/declare.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/encoder.def"
#define ORVO_SECTION_NAME encoder
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_session::settings
