/*
 * Defines the records of web_requests.def as the header declares them, and how a path segment
 * reads in log texts.
 */
#include "orvo/web_requests/web_requests.hpp"

#include "orvo/record/define.hpp"

namespace orvo_web_requests {

#define ORVO_SECTION_FILE "orvo/web_requests/web_requests.def"
#define ORVO_SECTION_NAME web_requests
#include "orvo/record/define_section.hpp"

std::string to_string(const PathSegment& segment) {
  if (const auto* name = std::get_if<PathSegment::Name>(&segment.value)) return name->value;
  // Otherwise the segment holds an index: {"Index":2} gives "[2]".
  return "[" + std::to_string(std::get<PathSegment::Index>(segment.value).value) + "]";
}

}  // namespace orvo_web_requests
