#pragma once

// The payloads of the statistics events: the periodic summary, one frame's latency parts and the
// bitrate manager's directives.

#include <cstdint>
#include <optional>

#include "orvo/record/declare.hpp"

namespace orvo_events {

#define ORVO_SECTION_FILE "orvo/events/statistics.def"
#define ORVO_SECTION_NAME statistics
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_events
