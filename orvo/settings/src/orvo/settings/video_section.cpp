/*
 * Defines the video section from video_section.def, under the same file and name that its header
 * declares with.
 */
#include "orvo/settings/video_section.hpp"

#include "orvo/record/define.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/video_section.def"
#define ORVO_SECTION_NAME video_section
#include "orvo/record/define_section.hpp"

}  // namespace orvo_session::settings
