#pragma once

#include <nlohmann/json.hpp>

namespace orvo::json {

// The in-memory value tree: objects keep each key once in ascending byte order of the keys;
// numbers are unsigned, signed or 64-bit float. Only a tree: parsing and printing are ours.
using Value = nlohmann::json;

}  // namespace orvo::json
