/*
 * Emits the definitions of the video_client_processing section from its .def list through the
 * record section header.
 */
#include "orvo/protocol_values/video_client_processing.hpp"

#include "orvo/record/define.hpp"

namespace orvo_protocol_values {

#define ORVO_SECTION_FILE "orvo/protocol_values/video_client_processing.def"
#define ORVO_SECTION_NAME video_client_processing
#include "orvo/record/define_section.hpp"

}  // namespace orvo_protocol_values
