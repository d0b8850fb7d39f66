/*
 * Defines the root settings section from settings.def, under the same file and name that its
 * header declares with.
 */
#include "orvo/settings/settings.hpp"

#include "orvo/record/define.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/settings.def"
#define ORVO_SECTION_NAME settings
#include "orvo/record/define_section.hpp"

}  // namespace orvo_session::settings
