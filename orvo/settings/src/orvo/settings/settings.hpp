#pragma once

// The root of the settings tree: `Settings`, what the engine works with, and `SettingsDefault`,
// what the session file stores under "session_settings". Its schema is `rec::schema(defaults)`.

#include "orvo/settings/audio.hpp"
#include "orvo/settings/connection.hpp"
#include "orvo/settings/declare.hpp"
#include "orvo/settings/extra.hpp"
#include "orvo/settings/headset.hpp"
#include "orvo/settings/video_section.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/settings.def"
#define ORVO_SECTION_NAME settings
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_session::settings
