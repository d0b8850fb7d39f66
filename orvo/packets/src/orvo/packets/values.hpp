#pragma once

#include <cstdint>

#include "orvo/record/declare.hpp"
#include "orvo/record/duration.hpp"

namespace orvo_packets {

// A span of time: whole seconds, then nanoseconds; 12 bytes on the wire, kept as they came, and a
// carry of the nanoseconds past 64 bits of seconds refused (the record layer's engine duration).
using orvo::record::Duration;
using orvo::record::duration_of;
using orvo::record::NANOS_PER_SECOND;
using orvo::record::to_chrono;

#define ORVO_SECTION_FILE "orvo/packets/values.def"
#define ORVO_SECTION_NAME values
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_packets
