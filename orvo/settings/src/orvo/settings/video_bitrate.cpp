/*
 * Defines the bitrate section from video_bitrate.def, under the same file and name that its header
 * declares with.
 */
#include "orvo/settings/video_bitrate.hpp"

#include "orvo/record/define.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/video_bitrate.def"
#define ORVO_SECTION_NAME video_bitrate
#include "orvo/record/define_section.hpp"

}  // namespace orvo_session::settings
