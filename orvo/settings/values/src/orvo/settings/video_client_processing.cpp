/*
 * Defines the video_client_processing section by naming its .def file and section before including
 * define_section.hpp.
 */
#include "orvo/settings/video_client_processing.hpp"

#include "orvo/record/define.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/video_client_processing.def"
#define ORVO_SECTION_NAME video_client_processing
#include "orvo/record/define_section.hpp"

}  // namespace orvo_session::settings
