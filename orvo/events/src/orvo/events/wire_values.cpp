/*
 * Defines the wire_values section's members in orvo_events by expanding
 * orvo/events/wire_values.def through the record library's define header.
 */
#include "orvo/events/wire_values.hpp"

#include "orvo/record/define.hpp"

namespace orvo_events {

#define ORVO_SECTION_FILE "orvo/events/wire_values.def"
#define ORVO_SECTION_NAME wire_values
#include "orvo/record/define_section.hpp"

}  // namespace orvo_events
