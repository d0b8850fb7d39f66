/*
 * Defines the decoder option section from video_decoder.def, under the same file and name that its
 * header declares with.
 */
#include "orvo/settings/video_decoder.hpp"

#include "orvo/record/define.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/video_decoder.def"
#define ORVO_SECTION_NAME video_decoder
#include "orvo/record/define_section.hpp"

}  // namespace orvo_session::settings
