#pragma once

// The audio section of the settings ("audio"): the game's sound streamed to the headset speaker and
// the headset microphone played into a virtual microphone of the computer, each with its devices
// and buffering.

#include "orvo/settings/declare.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/audio.def"
#define ORVO_SECTION_NAME audio
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_session::settings
