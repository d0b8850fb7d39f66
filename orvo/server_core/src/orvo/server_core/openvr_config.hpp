#pragma once

// The flat driver configuration the session keeps beside the settings: most fields from the
// current settings, nine from the stored configuration that only a headset connection decides.

#include "orvo/session/session.hpp"

namespace orvo_server_core {

orvo_session::OpenvrConfig contruct_openvr_config(const orvo_session::SessionConfig& session);

}  // namespace orvo_server_core
