#pragma once

// `OpenvrConfig`, the flat driver configuration that the session keeps under "openvr_config": 80
// plain values, all zero, false or empty by default. Equality compares every field in order; floats
// by IEEE equality (0.0 equals -0.0, a NaN equals nothing).

#include <cstdint>
#include <string>

#include "orvo/record/declare.hpp"

namespace orvo_session {

#define ORVO_SECTION_FILE "orvo/session/driver_config.def"
#define ORVO_SECTION_NAME driver_config
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_session
