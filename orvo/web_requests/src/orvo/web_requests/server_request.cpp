/*
 * Defines the records of server_request.def, under the same two macros the header declares them
 * with.
 */
#include "orvo/web_requests/server_request.hpp"

#include "orvo/record/define.hpp"

namespace orvo_web_requests {

#define ORVO_SECTION_FILE "orvo/web_requests/server_request.def"
#define ORVO_SECTION_NAME server_request
#include "orvo/record/define_section.hpp"

}  // namespace orvo_web_requests
