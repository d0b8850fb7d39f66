#pragma once

// The connection section of the settings ("connection"): the stream socket's transport, port,
// packet size, buffer sizes and DSCP marking, headset discovery and trust, the wired client, the
// hook scripts, the local web server and OSC ports, the video send queue, the statistics history
// and the pacing of key-frame requests.

#include "orvo/settings/declare.hpp"
#include "orvo/system_info/client_flavor.hpp"

namespace orvo_session::settings {

#define ORVO_SECTION_FILE "orvo/settings/connection.def"
#define ORVO_SECTION_NAME connection
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_session::settings
