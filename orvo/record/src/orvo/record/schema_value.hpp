#pragma once

// A schema node as a value tree, for dumps and probes: every entry with its texts and flags, and
// every number with its default, bounds and step as the 64-bit floats the node holds.

#include <string>

#include "orvo/json/value.hpp"
#include "orvo/record/schema.hpp"

namespace orvo::record {

json::Value schema_to_value(const SchemaNode& node);

}  // namespace orvo::record
