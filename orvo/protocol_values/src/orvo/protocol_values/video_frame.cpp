/*
 * Emits the definitions of the video_frame section, generated from its .def list by the record
 * section header.
 */
#include "orvo/protocol_values/video_frame.hpp"

#include "orvo/record/define.hpp"

namespace orvo_protocol_values {

#define ORVO_SECTION_FILE "orvo/protocol_values/video_frame.def"
#define ORVO_SECTION_NAME video_frame
#include "orvo/record/define_section.hpp"

}  // namespace orvo_protocol_values
