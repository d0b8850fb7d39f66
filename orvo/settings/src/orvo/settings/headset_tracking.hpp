#pragma once

// The tracking outputs of the headset section: face and eye tracking with their sink, body
// tracking with its sources and sink, and the output of tracking data over the VMC protocol.

#include "orvo/settings/declare.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/headset_tracking.def"
#define ORVO_SECTION_NAME headset_tracking
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_session::settings
