/*
 * Defines the types declared in the values section file.
 */
#include "orvo/packets/values.hpp"

#include "orvo/record/define.hpp"

namespace orvo_packets {

#define ORVO_SECTION_FILE "orvo/packets/values.def"
#define ORVO_SECTION_NAME values
#include "orvo/record/define_section.hpp"

}  // namespace orvo_packets
