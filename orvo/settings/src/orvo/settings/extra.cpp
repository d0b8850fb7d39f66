/*
 * Defines the extra section from extra.def, under the same file and name that its header declares
 * with.
 */
#include "orvo/settings/extra.hpp"

#include "orvo/record/define.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/extra.def"
#define ORVO_SECTION_NAME extra
#include "orvo/record/define_section.hpp"

}  // namespace orvo_session::settings
