/*
 * Declares the wire_values section in orvo_events from the same .def file and section name that
 * the matching source file defines from.
 */
#pragma once

#include <string>
#include <vector>

#include "orvo/record/declare.hpp"

namespace orvo_events {

#define ORVO_SECTION_FILE "orvo/events/wire_values.def"
#define ORVO_SECTION_NAME wire_values
#include "orvo/record/declare_section.hpp"

}  // namespace orvo_events
