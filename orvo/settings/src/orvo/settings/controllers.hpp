#pragma once

// The controllers section of the headset settings: tracking, hand skeleton, hand gestures,
// prediction, haptics, the emulated controllers, extra device properties, velocity cutoffs, pose
// offsets, and the manual and automatic button mappings.

#include "orvo/settings/declare.hpp"
#include "orvo/settings/openvr_property.hpp"

namespace orvo_session::settings {

// A pose offset of the left controller or tracked hand: x, y, z (metres or degrees).
using ControllerOffset = std::array<float, 3>;

#define ORVO_SECTION_FILE "orvo/settings/controllers.def"
#define ORVO_SECTION_NAME controllers
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_session::settings
