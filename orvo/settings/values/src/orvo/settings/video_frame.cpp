/*
 * Defines the video_frame section by naming its .def file and section before including
 * define_section.hpp.
 */
#include "orvo/settings/video_frame.hpp"

#include "orvo/record/define.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/video_frame.def"
#define ORVO_SECTION_NAME video_frame
#include "orvo/record/define_section.hpp"

}  // namespace orvo_session::settings
