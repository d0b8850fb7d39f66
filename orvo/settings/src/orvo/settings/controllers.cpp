/*
 * Emits the controllers section's record definitions from controllers.def, matching
 * controllers.hpp's declarations.
 */
#include "orvo/settings/controllers.hpp"

#include "orvo/record/define.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/controllers.def"
#define ORVO_SECTION_NAME controllers
#include "orvo/record/define_section.hpp"

}  // namespace orvo_session::settings
