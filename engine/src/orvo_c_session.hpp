#pragma once

// What the older C interface reads from the engine's session (the server core's session manager).
// Apart from orvo_c_records.hpp: the session manager's header and the server core context's do not
// go into one unit.

#include <string>

#include "kyv/orvo_c_api.h"
#include "orvo/common/logging_types.hpp"

namespace kyv_mac_orvo::c_api {

// From the engine's session, under its read lock: the debug groups that the log lets pass, the four
// resolutions of the driver configuration, and the runtime settings as compact JSON.
orvo::DebugGroupsConfig debug_groups();
OrvoTargetConfig target_config();
std::string settings_json();

}  // namespace kyv_mac_orvo::c_api
