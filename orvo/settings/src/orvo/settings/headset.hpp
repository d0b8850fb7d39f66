#pragma once

// The headset section of the settings ("headset"): the emulated headset, how the play space is
// recentred, the controllers, extra device properties of the headset, two driver flags, the
// tracking outputs and the prediction limit.

#include "orvo/settings/controllers.hpp"
#include "orvo/settings/declare.hpp"
#include "orvo/settings/headset_tracking.hpp"
#include "orvo/settings/openvr_property.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/headset.def"
#define ORVO_SECTION_NAME headset
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_session::settings
