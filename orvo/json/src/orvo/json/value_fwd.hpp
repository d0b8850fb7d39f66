#pragma once

// The value tree's name without its definition: headers that only pass trees by reference or
// declare functions over them include this, so that their users do not compile nlohmann's json.
#include <nlohmann/json_fwd.hpp>

namespace orvo::json {

// The in-memory value tree (value.hpp): objects keep each key once in ascending byte order of the
// keys; numbers are unsigned, signed or 64-bit float. Only a tree: parsing and printing are ours.
using Value = nlohmann::json;

}  // namespace orvo::json
