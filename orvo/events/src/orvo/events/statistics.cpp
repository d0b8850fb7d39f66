/*
 * Defines the record code for the statistics section declared in statistics.hpp.
 */
#include "orvo/events/statistics.hpp"

#include "orvo/record/define.hpp"

namespace orvo_events {

#define ORVO_SECTION_FILE "orvo/events/statistics.def"
#define ORVO_SECTION_NAME statistics
#include "orvo/record/define_section.hpp"

}  // namespace orvo_events
