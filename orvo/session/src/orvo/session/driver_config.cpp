/*
 * Emits the definitions for the records declared in driver_config.def, by naming the section file
 * and name and then including the shared section definer.
 */
#include "orvo/session/driver_config.hpp"

#include "orvo/record/define.hpp"

namespace orvo_session {

#define ORVO_SECTION_FILE "orvo/session/driver_config.def"
#define ORVO_SECTION_NAME driver_config
#include "orvo/record/define_section.hpp"

}  // namespace orvo_session
