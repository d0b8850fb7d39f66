#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orvo/common/states.hpp"
#include "orvo/json/content.hpp"
#include "orvo/net/ip_address.hpp"
#include "orvo/record/any_value.hpp"
#include "orvo/record/declare.hpp"

namespace orvo_web_requests {

using orvo::ConnectionState;
using orvo_net::IpAddress;

#define ORVO_SECTION_FILE "orvo/web_requests/web_requests.def"
#define ORVO_SECTION_NAME web_requests
#include "orvo/record/declare_section.hpp"

// How a path segment shows in log texts: the name alone, or the index in square brackets.
std::string to_string(const PathSegment& segment);

}  // namespace orvo_web_requests
