/*
 * Defines the headset section from headset.def, under the same file and name that its header
 * declares with.
 */
#include "orvo/settings/headset.hpp"

#include "orvo/record/define.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/headset.def"
#define ORVO_SECTION_NAME headset
#include "orvo/record/define_section.hpp"

}  // namespace orvo_session::settings
