/*
 * Defines the states section's records from orvo/common/states.def through the record macros.
 */
#include "orvo/common/states.hpp"

#include "orvo/record/define.hpp"

namespace orvo {

#define ORVO_SECTION_FILE "orvo/common/states.def"
#define ORVO_SECTION_NAME states
#include "orvo/record/define_section.hpp"

}  // namespace orvo
