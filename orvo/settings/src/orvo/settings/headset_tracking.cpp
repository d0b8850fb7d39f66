/*
 * Defines the headset tracking section from headset_tracking.def, under the same file and name
 * that its header declares with.
 */
#include "orvo/settings/headset_tracking.hpp"

#include "orvo/record/define.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/headset_tracking.def"
#define ORVO_SECTION_NAME headset_tracking
#include "orvo/record/define_section.hpp"

}  // namespace orvo_session::settings
