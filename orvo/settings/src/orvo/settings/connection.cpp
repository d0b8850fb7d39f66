/*
 * Emits the connection section's record definitions from connection.def, matching connection.hpp's
 * declarations.
 */
#include "orvo/settings/connection.hpp"

#include "orvo/record/define.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/connection.def"
#define ORVO_SECTION_NAME connection
#include "orvo/record/define_section.hpp"

}  // namespace orvo_session::settings
