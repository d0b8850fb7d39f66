#pragma once

// Which kind of headset client app the wired connection looks for; stored in the session file as
// "Store", "Github" or {"Custom": "<package name>"}.

#include <string>

#include "orvo/record/declare.hpp"

namespace orvo {

#define ORVO_SECTION_FILE "orvo/system_info/client_flavor.def"
#define ORVO_SECTION_NAME client_flavor
#include "orvo/record/declare_section.hpp"

}  // namespace orvo
