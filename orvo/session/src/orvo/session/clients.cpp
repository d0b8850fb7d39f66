/*
 * Emits the definitions for the records declared in clients.def, by naming the section file and
 * name and then including the shared section definer.
 */
#include "orvo/session/clients.hpp"

#include "orvo/record/define.hpp"

namespace orvo_session {

#define ORVO_SECTION_FILE "orvo/session/clients.def"
#define ORVO_SECTION_NAME clients
#include "orvo/record/define_section.hpp"

}  // namespace orvo_session
