#pragma once

#include <cstdint>

#include "orvo/record/declare.hpp"

namespace orvo {

#define ORVO_SECTION_FILE "orvo/common/states.def"
#define ORVO_SECTION_NAME states
#include "orvo/record/declare_section.hpp"

// Where the server core context stands; only moves forward, Created -> Running -> Stopping.
// Nothing enters Standby. Lives only in memory.
enum class LifecycleState : std::uint8_t {
  Created = 0,
  Standby = 1,
  Running = 2,
  Stopping = 3,
};

}  // namespace orvo
