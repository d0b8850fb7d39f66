/*
 * Defines the device property section from openvr_property.def, under the same file and name that
 * its header declares with.
 */
#include "orvo/settings/openvr_property.hpp"

#include "orvo/record/define.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/openvr_property.def"
#define ORVO_SECTION_NAME openvr_property
#include "orvo/record/define_section.hpp"

}  // namespace orvo_session::settings
