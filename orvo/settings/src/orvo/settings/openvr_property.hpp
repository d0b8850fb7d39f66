#pragma once

// Extra device properties: a property key from the fixed table of device property keys, each with
// its property number, and a value as text. The headset and the controllers each keep a list.

#include "orvo/settings/declare.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/openvr_property.def"
#define ORVO_SECTION_NAME openvr_property
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_session::settings
