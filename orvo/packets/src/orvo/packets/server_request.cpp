/*
 * Defines the types declared in the server_request section, from the same section file its header
 * uses.
 */
#include "orvo/packets/server_request.hpp"

#include "orvo/record/define.hpp"

namespace orvo_packets {

#define ORVO_SECTION_FILE "orvo/packets/server_request.def"
#define ORVO_SECTION_NAME server_request
#include "orvo/record/define_section.hpp"

}  // namespace orvo_packets
