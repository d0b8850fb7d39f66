/*
 * Defines the foveation section from video_foveation.def, under the same file and name that its
 * header declares with.
 */
#include "orvo/settings/video_foveation.hpp"

#include "orvo/record/define.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/video_foveation.def"
#define ORVO_SECTION_NAME video_foveation
#include "orvo/record/define_section.hpp"

}  // namespace orvo_session::settings
