/*
 * Defines the stream header types declared in the stream_headers section file.
 */
#include "orvo/packets/stream_headers.hpp"

#include "orvo/record/define.hpp"

namespace orvo_packets {

#define ORVO_SECTION_FILE "orvo/packets/stream_headers.def"
#define ORVO_SECTION_NAME stream_headers
#include "orvo/record/define_section.hpp"

}  // namespace orvo_packets
