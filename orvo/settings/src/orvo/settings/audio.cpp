/*
 * Emits the audio section's record definitions from audio.def, matching audio.hpp's declarations.
 */
#include "orvo/settings/audio.hpp"

#include "orvo/record/define.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/audio.def"
#define ORVO_SECTION_NAME audio
#include "orvo/record/define_section.hpp"

}  // namespace orvo_session::settings
