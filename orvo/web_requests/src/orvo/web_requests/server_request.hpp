#pragma once

// `ServerRequest`, a command to the engine: the JSON body of a request to the local web API.
// Kept apart from web_requests.hpp because it carries a whole session, whose header brings in every
// settings section; the types it shares with events stay in the light header.

#include <string>
#include <vector>

#include "orvo/common/logging_types.hpp"
#include "orvo/web_requests/web_requests.hpp"
#include "orvo/record/declare.hpp"
#include "orvo/record/wrappers.hpp"
#include "orvo/session/session.hpp"

namespace orvo_web_requests {

// Boxed: a session is far larger than every other request.
using SessionBox = orvo::record::Box<orvo_session::SessionConfig>;

#define ORVO_SECTION_FILE "orvo/web_requests/server_request.def"
#define ORVO_SECTION_NAME server_request
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_web_requests
